// The SDP parser: SDP text from a Scanner into a SessionDescription.
//
// Lenient by design: a line it cannot use is dropped (whatever its record had
// taken stays) and parsing goes on with the next line. Only a line without "="
// after its letter, a line with an unknown letter, an m= line whose port or
// payload type does not fit 16 bits and a c= line whose address is neither an
// IP address nor a host name fail the parse. A line
// that does not start with a lower-case letter, or an empty line, ends the
// parse with success; with a message, the first marks its invalid structure.
// No line is read past its own end, and nothing past the end of the parse.
#pragma once

#include <cstdint>

namespace com::norvane::sip {

class MediaDescription;
class Scanner;
class SessionDescription;
class _Message;

namespace Sdp {

// 1 on success, 0 on failure. With a message (the one whose store holds the
// description) the parse stops after its content length counted from the
// scanner's position, and `end` is ignored; without one it stops at `end` (an
// offset in the scanner's text). Text that is not SDP sets the message's
// invalid-structure mark. The scanner is left where the parse stopped.
int Parse(SessionDescription* description, Scanner& scanner, _Message* message, std::int32_t end);

}  // namespace Sdp

namespace MediaField {

// The text after "m=": kind, port (and "/count"), transport, payload types or format;
// false for a line dropped or refused.
bool Parse(MediaDescription& media, Scanner& scanner);

}  // namespace MediaField

}  // namespace com::norvane::sip
