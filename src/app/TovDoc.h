#pragma once

/// The program's single document. It holds nothing: the search state lives in the main frame,
/// and there is nothing to read or write.
class CTovDoc {
public:
    /// Starts an empty document; always succeeds.
    bool OnNewDocument() { return true; }
};
