#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace TovTest {

/// Sets (or, with nullopt, removes) environment variables while the object lives, and puts
/// back what was there before: a temporary home for the Trash, a time zone.
class CEnvironment {
public:
    using CVariable = std::pair<std::string, std::optional<std::string>>;

    explicit CEnvironment(std::initializer_list<CVariable> variables) {
        for (const auto& [name, value] : variables) {
            const char* pszOld = std::getenv(name.c_str());
            m_old.emplace_back(name, pszOld ? std::optional<std::string>(pszOld) : std::nullopt);
            Set(name, value);
        }
    }
    ~CEnvironment() {
        for (auto it = m_old.rbegin(); it != m_old.rend(); ++it)
            Set(it->first, it->second);
    }
    CEnvironment(const CEnvironment&) = delete;
    CEnvironment& operator=(const CEnvironment&) = delete;

private:
    static void Set(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }

    std::vector<CVariable> m_old;
};

} // namespace TovTest
