// Sets (or, given no value, unsets) environment variables for a scope and puts back
// what was there before.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantorkit::test {

class CScopedEnvironment {
public:
    using Values = std::vector<std::pair<std::string, std::optional<std::string>>>;

    explicit CScopedEnvironment(const Values& values)
    {
        for (const auto& [name, value] : values) {
            const char* previous = std::getenv(name.c_str());
            m_Previous.emplace_back(name, previous != nullptr ? std::optional<std::string>(previous) : std::nullopt);
            Set(name, value);
        }
    }
    ~CScopedEnvironment()
    {
        for (auto it = m_Previous.rbegin(); it != m_Previous.rend(); ++it) {
            Set(it->first, it->second);
        }
    }
    CScopedEnvironment(const CScopedEnvironment&) = delete;
    CScopedEnvironment& operator=(const CScopedEnvironment&) = delete;

private:
    static void Set(const std::string& name, const std::optional<std::string>& value)
    {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }

    Values m_Previous;
};

}  // namespace vantorkit::test
