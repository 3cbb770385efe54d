// The application's bundle: its information dictionary ("CFBundleName",
// "CFBundleShortVersionString", "CFBundleVersion", ...) and the string tables from
// which the library takes the translations of some of its texts. On Linux the host
// hands both in; until it does, both are empty.
//
// Part of the host API's public headers: includes nothing but the standard library.
#ifndef KALVORN_PLATFORM_FOUNDATION_NSBUNDLE_H
#define KALVORN_PLATFORM_FOUNDATION_NSBUNDLE_H

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "NSObject.h"

namespace platform::foundation {

class NSBundle : public NSObject {
public:
    static std::shared_ptr<NSBundle> mainBundle();

    // The text under the key in the table ("Localizable" when none is named); when the
    // table has none, the value when it is not empty, else the key itself. Any thread.
    std::string localizedStringForKey(const std::string& key, const std::string& value,
                                      const std::optional<std::string>& table) const;

    // Replaces one string table (key to translated text). Any thread.
    void setLocalizedStrings(const std::string& table, std::map<std::string, std::string> strings);

    // The information dictionary, and the value under one of its keys (nothing when
    // it has none). Any thread.
    std::map<std::string, std::string> infoDictionary() const;
    std::optional<std::string> objectForInfoDictionaryKey(const std::string& key) const;
    void setInfoDictionary(std::map<std::string, std::string> infoDictionary);

private:
    NSBundle() = default;

    mutable std::mutex m_Mutex;
    std::map<std::string, std::map<std::string, std::string>> m_Tables;
    std::map<std::string, std::string> m_InfoDictionary;
};

}  // namespace platform::foundation

#endif  // KALVORN_PLATFORM_FOUNDATION_NSBUNDLE_H
