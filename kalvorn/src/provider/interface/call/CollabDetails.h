// The base of a call's collaboration details: an availability and six texts.
#pragma once

#include <cstdint>
#include <string>

namespace vantorkit {

class BaseCollabDetails {
public:
    // The availability of details that carry their texts.
    static constexpr std::uint32_t eVALID = 2;

    // Details without texts: the availability must not be eVALID (fatal otherwise).
    explicit BaseCollabDetails(std::uint32_t eAvailability);
    BaseCollabDetails(std::uint32_t eAvailability, std::string sText1, std::string sText2, std::string sText3,
                      std::string sText4, std::string sText5, std::string sText6);
    virtual ~BaseCollabDetails() = default;
    BaseCollabDetails(const BaseCollabDetails&) = default;
    BaseCollabDetails& operator=(const BaseCollabDetails&) = default;

    std::uint32_t m_eAvailability;
    std::string m_sText1;
    std::string m_sText2;
    std::string m_sText3;
    std::string m_sText4;
    std::string m_sText5;
    std::string m_sText6;
};

}  // namespace vantorkit
