#include "platform/foundation/NSBundle.h"

namespace platform::foundation {

namespace {
constexpr char kDefaultTable[] = "Localizable";
}

std::shared_ptr<NSBundle> NSBundle::mainBundle()
{
    // Never destroyed: texts may be looked up until the process ends.
    static const auto* bundle = new std::shared_ptr<NSBundle>(new NSBundle());
    return *bundle;
}

std::string NSBundle::localizedStringForKey(const std::string& key, const std::string& value,
                                            const std::optional<std::string>& table) const
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const auto strings = m_Tables.find(table.value_or(kDefaultTable));
        if (strings != m_Tables.end()) {
            const auto found = strings->second.find(key);
            if (found != strings->second.end()) {
                return found->second;
            }
        }
    }
    return value.empty() ? key : value;
}

void NSBundle::setLocalizedStrings(const std::string& table, std::map<std::string, std::string> strings)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Tables[table] = std::move(strings);
}

std::map<std::string, std::string> NSBundle::infoDictionary() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_InfoDictionary;
}

std::optional<std::string> NSBundle::objectForInfoDictionaryKey(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_InfoDictionary.find(key);
    if (found == m_InfoDictionary.end()) {
        return std::nullopt;
    }
    return found->second;
}

void NSBundle::setInfoDictionary(std::map<std::string, std::string> infoDictionary)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_InfoDictionary = std::move(infoDictionary);
}

}  // namespace platform::foundation
