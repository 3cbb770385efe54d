// Percent-encoding of query names and values, its inverse, and the assembly
// of a query text from name and value pairs.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vantorkit {

// Pairs of (name, value), both already encoded, in the order they were added.
using QueryParameterList = std::vector<std::pair<std::string, std::string>>;

// Keeps A-Z, a-z, 0-9, "-", ".", "_" and "~"; every other byte becomes "%XX" (upper-case hex).
std::string URLEncode(const std::string& text);
// "+" becomes a space and "%XX" with two hexadecimal digits one byte; anything else is copied.
std::string URLDecode(const std::string& text);
// Appends (URLEncode(name), URLEncode(value)).
void AddQueryParameter(QueryParameterList& parameters, const std::string& sName, const std::string& sValue);
// "name=value" pairs joined by "&", after a "?" when asked; empty for an empty list.
std::string BuildQueryString(const QueryParameterList& parameters, bool bAddQuestionMark);

}  // namespace vantorkit
