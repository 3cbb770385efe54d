// The provider-level conference. No call provider of this system makes one; the
// call manager asks a conferencing provider (type 1) for one and reads the details
// of a provider call that is also a conference.
#pragma once

#include <memory>
#include <string>

#include "base/Listenable.h"
#include "provider/interface/call/ConferenceDetails.h"

namespace vantorkit {

class IProviderConferenceListener {
public:
    virtual ~IProviderConferenceListener() = default;
};

class CProviderConference : public CListenable<IProviderConferenceListener> {
public:
    virtual CConferenceDetails GetConferenceDetails() = 0;
};

// What the call manager hands a conferencing provider.
struct CProviderConferenceCreationInfo {
    std::string tdlpURL;
    // The two flags the provider call answers for a conference request.
    bool bFlag1 = false;
    bool bFlag2 = false;
    bool presentationOnlyMode = false;
    std::string conferencePasscode;
};

}  // namespace vantorkit
