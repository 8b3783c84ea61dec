#pragma once

/// Registers our compiled-in images (":/res/..."). They live in a static library, where the
/// linker would drop a resource file that nothing refers to; everything that shows one of the
/// images calls this first. Safe to call any number of times.
void EnsureTovResources();
