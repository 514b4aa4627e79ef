/*
 * Checks the two stages a Symcon request passes: read_request turns JSON into a Request or an
 * error text, and valid_request then judges the values. The first test covers member names and
 * JSON types, the second the lengths, ranges and forbidden bytes of a Request that is already
 * built. The stages are tested apart, so a value may have the right type and still be refused by
 * the second.
 */
#include "symcon/request.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace orvessa::symcon {
namespace {

// The baseline for the validation cases. It must itself be valid, which the case "as given"
// confirms; otherwise the refusals would prove nothing about the changed field.
Request valid() { return {"192.168.1.20", 3777, "owner@example.com", "secret"}; }

TEST(SymconRequest, ReadsExactlyTheFourMembers) {
    auto request = read_request(boost::json::parse(
        R"({"host":"symcon.local","port":3777,"email":"owner@example.com","password":"pw"})"));
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->host, "symcon.local");
    EXPECT_EQ(request->port, 3777);
    EXPECT_EQ(request->email, "owner@example.com");
    EXPECT_EQ(request->password, "pw");

    // Each body departs from a good one in a single way, and refusal is the part of the error text
    // that must name the cause.
    const struct {
        const char* body;
        const char* refusal;
    } refused[] = {
        {R"({"host":"h","port":1,"email":"e","password":"p","extra":1})", "unknown field `extra`"},
        {R"({"host":"h","port":1,"email":"e"})", "missing field `password`"},
        {R"({"host":"h","port":"1","email":"e","password":"p"})", "`port`"},
        {R"({"host":"h","port":65536,"email":"e","password":"p"})", "`port`"},
        {R"({"host":"h","port":-1,"email":"e","password":"p"})", "`port`"},
        {R"({"host":"h","port":1.5,"email":"e","password":"p"})", "`port`"},
        {R"({"host":7,"port":1,"email":"e","password":"p"})", "`host`"},
        {R"({"host":"h","port":1,"email":null,"password":"p"})", "`email`"},
        {R"(["h",1,"e","p"])", "expected an object"},
    };
    for (const auto& c : refused) {
        auto outcome = read_request(boost::json::parse(c.body));
        ASSERT_FALSE(outcome) << c.body;
        // A substring search, so the rest of the wording may change without breaking the test.
        EXPECT_NE(outcome.error().find(c.refusal), std::string::npos) << c.body << ": " << outcome.error();
    }
}

TEST(SymconRequest, ValidationAtTheEdgesOfEachField) {
    // Each change alters one field of a fresh valid request, so a refusal can come from that field
    // alone. Lengths are in bytes and tested on both sides of the limit: 320 passes and 321 fails
    // for the email, 1024 and 1025 for the password. A colon is refused in the email but allowed
    // in the password, which fits Basic credentials, where the first colon ends the user name.
    const struct {
        const char* name;
        void (*change)(Request&);
        bool passes;
    } cases[] = {
        {"as given", [](Request&) {}, true},
        {"host with port", [](Request& r) { r.host = "192.168.1.20:3777"; }, false},
        {"empty host", [](Request& r) { r.host = ""; }, false},
        {"port 0", [](Request& r) { r.port = 0; }, false},
        {"port 65535", [](Request& r) { r.port = 65535; }, true},
        {"email of 320 bytes", [](Request& r) { r.email = std::string(320, 'e'); }, true},
        {"email of 321 bytes", [](Request& r) { r.email = std::string(321, 'e'); }, false},
        {"empty email", [](Request& r) { r.email = ""; }, false},
        {"email with colon", [](Request& r) { r.email = "a:b@example.com"; }, false},
        {"email with tab", [](Request& r) { r.email = "a\tb@example.com"; }, false},
        {"email with DEL", [](Request& r) { r.email = "a\x7f@example.com"; }, false},
        {"email with non-ASCII", [](Request& r) { r.email = "j\xC3\xBCrgen@example.com"; }, true},
        {"password of 1024 bytes", [](Request& r) { r.password = std::string(1024, 'p'); }, true},
        {"password of 1025 bytes", [](Request& r) { r.password = std::string(1025, 'p'); }, false},
        {"empty password", [](Request& r) { r.password = ""; }, false},
        {"password with line feed", [](Request& r) { r.password = "a\nb"; }, false},
        {"password with carriage return", [](Request& r) { r.password = "a\rb"; }, false},
        {"password with NUL", [](Request& r) { r.password = std::string("a\0b", 3); }, false},
        {"password with tab and colon", [](Request& r) { r.password = "a\t:b"; }, true},
    };
    for (const auto& c : cases) {
        // Built anew in every round, so that no earlier change carries over.
        Request request = valid();
        c.change(request);
        EXPECT_EQ(valid_request(request), c.passes) << c.name;
    }
}

}  // namespace
}  // namespace orvessa::symcon
