#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "platform/urlsession/UrlRequest.h"

namespace platform::urlsession {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// A list taken by every way there is: copied, assigned over a field, moved, and
// move-assigned over a field. The two lists moved from stay for a look.
struct CTakenLists {
    explicit CTakenLists(const CHeaderFields& from)
        : copied(from), source(from), moved(std::move(source)), moveSource(from)
    {
        assigned.Add("Other", "y");
        assigned = from;
        moveAssigned.Add("Other", "y");
        moveAssigned = std::move(moveSource);
    }
    std::array<CHeaderFields*, 4> Taken() { return {&copied, &assigned, &moved, &moveAssigned}; }

    CHeaderFields copied;
    CHeaderFields source;
    CHeaderFields moved;
    CHeaderFields moveSource;
    CHeaderFields assigned;
    CHeaderFields moveAssigned;
};

TEST(CHeaderFields, RepeatedNamesJoinUnderTheFirstSpellingEvenFromTheirOwnValue)
{
    CHeaderFields fields;
    fields.Add("Set-Cookie", "a=1");
    fields.Add("set-cookie", "b=2");
    fields.Add("Vary", "Origin");
    EXPECT_EQ(fields.Fields(), (Fields{{"Set-Cookie", "a=1, b=2"}, {"Vary", "Origin"}}));

    // The value added is the field's own, long enough that joining moves the field's text.
    const std::string long_value(200, 'v');
    fields.Set("VARY", long_value);
    fields.Add("vary", *fields.Find("Vary"));
    EXPECT_EQ(*fields.Find("vary"), long_value + ", " + long_value);
    fields.Set("Set-Cookie", *fields.Find("Set-Cookie"));
    EXPECT_EQ(*fields.Find("Set-Cookie"), "a=1, b=2");
    fields.Remove("SET-COOKIE");
    EXPECT_EQ(fields.Find("Set-Cookie"), nullptr);
}

TEST(CHeaderFields, CopiesAndMovesFindTheirNamesInAnyCase)
{
    CHeaderFields original;
    original.Add("Content-Type", "text/plain");
    original.Add("ETag", "\"1\"");
    CTakenLists lists(original);
    for (CHeaderFields* fields : lists.Taken()) {
        fields->Add("etag", "\"2\"");
        fields->Set("CONTENT-TYPE", "text/html");
        EXPECT_EQ(fields->Fields(), (Fields{{"Content-Type", "text/html"}, {"ETag", "\"1\", \"2\""}}));
        EXPECT_EQ(fields->Find("Other"), nullptr);
    }
    // A removed name comes back as a field of its own; a cleared list finds none of its old names.
    original.Remove("etag");
    original.Add("ETAG", "3");
    EXPECT_EQ(original.Fields(), (Fields{{"Content-Type", "text/plain"}, {"ETAG", "3"}}));
    original.Clear();
    EXPECT_EQ(original.Find("content-type"), nullptr);
    original.Add("content-type", "a");
    original.Add("Content-Type", "b");
    EXPECT_EQ(original.Fields(), (Fields{{"content-type", "a, b"}}));
}

TEST(CHeaderFields, RemovedAndClearedFieldsAreGoneFromTheListItsCopiesAndWhatTakesTheirPlace)
{
    CHeaderFields fields;
    fields.Add("Authorization", std::string(40, 's'));
    fields.Add("B", "2");
    fields.Add("C", "3");
    fields.Remove("authorization");
    EXPECT_EQ(fields.Fields(), (Fields{{"B", "2"}, {"C", "3"}}));
    fields.Add("D", "4");
    EXPECT_EQ(fields.Fields(), (Fields{{"B", "2"}, {"C", "3"}, {"D", "4"}}));
    EXPECT_EQ(fields.Find("Authorization"), nullptr);
    fields.Clear();
    EXPECT_TRUE(fields.Empty());
    fields.Add("c", "x");
    EXPECT_EQ(fields.Fields(), (Fields{{"c", "x"}}));
    for (const char* gone : {"Authorization", "B", "D"}) {
        EXPECT_EQ(fields.Find(gone), nullptr) << gone;
    }

    const Fields expected{{"c", "x"}};
    CTakenLists lists(fields);
    for (CHeaderFields* list : lists.Taken()) {
        EXPECT_EQ(list->Fields(), expected);
        list->Add("E", "5");
        EXPECT_EQ(list->Fields(), (Fields{{"c", "x"}, {"E", "5"}}));
    }
    EXPECT_EQ(fields.Fields(), expected);
    // What a list was moved from is empty, and takes fields again.
    for (CHeaderFields* from : {&lists.source, &lists.moveSource}) {
        EXPECT_TRUE(from->Empty());
        EXPECT_EQ(from->Fields().size(), 0U);
        EXPECT_EQ(from->Find("c"), nullptr);
        from->Add("F", "6");
        EXPECT_EQ(from->Fields(), (Fields{{"F", "6"}}));
    }
}

TEST(ReadResponseHeaderLine, LinesBuildTheResponse)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::int64_t status;
        Fields fields;
    };
    const Case cases[] = {
        {"trimmed", {"HTTP/1.1 200 OK", "Content-Type : \ttext/plain \t", "Server:x"}, 200,
         {{"Content-Type", "text/plain"}, {"Server", "x"}}},
        {"repeated", {"HTTP/1.1 204 No Content", "A: 1", "a: 2", "B:", "A: 3"}, 204,
         {{"A", "1, 2, 3"}, {"B", ""}}},
        {"folded", {"HTTP/1.1 200 OK", "Note: one", "  two", "\tthree"}, 200, {{"Note", "one two three"}}},
        {"folded after a repeated name",
         {"HTTP/1.1 200 OK", "A: 1", "B: 2", "a: 3", " more", "nameless", "\tyet more", "C: 4", " last"},
         200,
         {{"A", "1, 3 more yet more"}, {"B", "2"}, {"C", "4 last"}}},
        {"no name", {"HTTP/1.1 200 OK", ": nameless", "no colon", "Kept: yes", "\r: x", " dropped"}, 200,
         {{"Kept", "yes"}}},
        {"a later status line starts anew", {"HTTP/1.1 100 Continue", "X: interim", "HTTP/1.1 201 Created", "Y: 1"},
         201, {{"Y", "1"}}},
        {"more fields than the one before", {"HTTP/1.1 200 OK", "A: 1", "B: " + std::string(40, 'b'), "C: 3"}, 200,
         {{"A", "1"}, {"B", std::string(40, 'b')}, {"C", "3"}}},
        {"a continuation before any field", {"HTTP/1.1 200 OK", " folded", "A: 1", "B: 2"}, 200,
         {{"A", "1"}, {"B", "2"}}},
    };
    // One response is also built again and again: a status line starts it anew, keeping
    // nothing of the one before but the storage.
    CHttpUrlResponse reused;
    reused.url = "http://127.0.0.1/before";
    reused.expectedContentLength = 5;
    reused.headers.Add("Before", std::string(100, 'b'));
    for (const Case& c : cases) {
        CHttpUrlResponse response;
        std::string lastName;
        std::string reusedLastName = "Before";
        for (const std::string& line : c.lines) {
            ReadResponseHeaderLine(line, response, lastName);
            ReadResponseHeaderLine(line, reused, reusedLastName);
        }
        EXPECT_EQ(response.statusCode, c.status) << c.name;
        EXPECT_EQ(response.headers.Fields(), c.fields) << c.name;
        EXPECT_EQ(reused.statusCode, c.status) << c.name;
        EXPECT_EQ(reused.headers.Fields(), c.fields) << c.name;
        EXPECT_EQ(reused.url, "") << c.name;
        EXPECT_EQ(reused.expectedContentLength, -1) << c.name;
    }
}

TEST(IsSafeHeaderText, FindsABreakOrNulAtEveryPlaceOfEveryLength)
{
    // Every length up to three blocks of sixteen, so that each way through (bytes, two half
    // words, words, blocks and the overlapping last one) meets a refused byte at each of its places.
    const std::string safeBytes = "\x09\x0B\x0C\x0E\x01\x80\xFF\x8A\x8D\x7F v";
    for (std::size_t length = 1; length <= 49; ++length) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            text += safeBytes[i % safeBytes.size()];
        }
        EXPECT_TRUE(IsSafeHeaderText(text)) << "length " << length;
        for (const char refused : {'\r', '\n', '\0'}) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string unsafe = text;
                unsafe[at] = refused;
                EXPECT_FALSE(IsSafeHeaderText(unsafe)) << "byte " << int(refused) << " at " << at << " of " << length;
            }
        }
    }
    EXPECT_TRUE(IsSafeHeaderText(""));
}

TEST(CHeaderFields, AListIsAllSafeUntilItTakesATextWithABreakOrNul)
{
    using Step = void (*)(CHeaderFields&);
    const struct {
        const char* name;
        Step step;
        bool safe;
    } cases[] = {
        {"a plain field", [](CHeaderFields& f) { f.Add("A", "1"); }, true},
        {"a plain join and replacement",
         [](CHeaderFields& f) {
             f.Add("A", "1");
             f.Add("a", "2");
             f.Set("A", "3");
         },
         true},
        {"a carriage return in a new value", [](CHeaderFields& f) { f.Add("A", "1\r2"); }, false},
        {"a line feed in a name", [](CHeaderFields& f) { f.Set("A\nB", "1"); }, false},
        {"a NUL joined to a field",
         [](CHeaderFields& f) {
             f.Add("A", "1");
             f.Add("a", std::string("2\0", 2));
         },
         false},
        {"a line feed replacing a value",
         [](CHeaderFields& f) {
             f.Add("A", "1");
             f.Set("a", "2\n");
         },
         false},
        {"the unsafe field removed",
         [](CHeaderFields& f) {
             f.Add("A", "1\r");
             f.Remove("A");
         },
         false},
        {"cleared after an unsafe field",
         [](CHeaderFields& f) {
             f.Add("A", "1\r");
             f.Clear();
             f.Add("A", "1");
         },
         true},
    };
    for (const auto& c : cases) {
        CHeaderFields fields;
        c.step(fields);
        EXPECT_EQ(fields.AllSafe(), c.safe) << c.name;
        const CHeaderFields copied(fields);
        EXPECT_EQ(copied.AllSafe(), c.safe) << c.name;
        CHeaderFields assigned;
        assigned = fields;
        EXPECT_EQ(assigned.AllSafe(), c.safe) << c.name;
        const CHeaderFields moved(std::move(fields));
        EXPECT_EQ(moved.AllSafe(), c.safe) << c.name;
    }
}

TEST(ReadResponseHeaderLine, AResponseIsAllSafeOnlyWithoutABreakOrNulInWhatItKept)
{
    const std::string nul(1, '\0');
    const struct {
        const char* name;
        std::vector<std::string> lines;
        bool safe;
    } cases[] = {
        {"plain", {"HTTP/1.1 200 OK", "A: 1", " folded", "a: 2"}, true},
        {"a carriage return inside a value", {"HTTP/1.1 200 OK", "A: 1\rSet-Cookie: x=1"}, false},
        {"a NUL inside a name", {"HTTP/1.1 200 OK", "A" + nul + "B: 1"}, false},
        {"a carriage return in a repeated name's value", {"HTTP/1.1 200 OK", "A: 1", "B: 2", "a: 3\r4"}, false},
        {"a NUL in a continuation", {"HTTP/1.1 200 OK", "A: 1", " 2" + nul + "3"}, false},
        {"a NUL in a continuation of a repeated name", {"HTTP/1.1 200 OK", "A: 1", "B: 2", "a: 3", "\t4" + nul}, false},
        {"an unsafe interim response", {"HTTP/1.1 100 Continue", "A: 1\r2", "HTTP/1.1 200 OK", "A: 1"}, true},
    };
    for (const auto& c : cases) {
        CHttpUrlResponse response;
        std::string lastName;
        for (const std::string& line : c.lines) {
            ReadResponseHeaderLine(line, response, lastName);
        }
        EXPECT_EQ(response.headers.AllSafe(), c.safe) << c.name;
        // The flag never claims more than the texts hold.
        bool safe = true;
        for (const auto& [name, value] : response.headers.Fields()) {
            safe = safe && IsSafeHeaderText(name) && IsSafeHeaderText(value);
        }
        EXPECT_EQ(safe, c.safe) << c.name;
    }
}

}  // namespace
}  // namespace platform::urlsession
