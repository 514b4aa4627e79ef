/*
 * Checks which device name, if any, is read from an HTTP body for a given source. One table drives
 * the single test: each row's source text goes through parse_source, and the result is passed to
 * identify_http with the body. Rows share no state and need no network, so their order does not
 * matter.
 */
#include "discovery/identify_http.hpp"

#include <gtest/gtest.h>

namespace orvessa::discovery {
namespace {

// One row: `source` is the text form that parse_source accepts, `body` the raw answer.
struct HttpCase {
    const char* source;
    const char* body;
    // nullopt means the body must not be taken for a device of that source.
    std::optional<std::string> expected;
};

// Accepted rows pin which field supplies the name, and rejected rows pin what disqualifies a body.
// In the Zidoo rows, status 500 rejects while 0, "ok" or no status passes, and an empty or numeric
// deviceName falls back to the trimmed model, so " Z9X " gives "Z9X".
TEST(IdentifyHttp, VendorAnswerRules) {
    // Several rows guard fine distinctions. Denon brand code 2 is rejected even beside the brand
    // name Denon, and "Denon Pro" does not count as Denon. Yamaha's response code must be the
    // integer 0, as 0.0 fails. A BluOS brand may be empty but not missing. An unclosed
    // Kaleidescape title still counts, while the word outside the title does not. The TRINNOV body
    // would satisfy the Roku rule, so it shows that the source selects the rule.
    const HttpCase cases[] = {
        // Roku device-info: a serial number is required, then the first present name.
        {"ROKU", "<device-info><serial-number>X1</serial-number><user-device-name>Den</user-device-name><model-name>Ultra</model-name></device-info>", "Den"},
        {"ROKU", "<device-info><serial-number>X1</serial-number><friendly-device-name>Lounge</friendly-device-name><user-device-name>Den</user-device-name></device-info>", "Lounge"},
        {"ROKU", "<device-info><serial-number>X1</serial-number><model-name>Ultra</model-name></device-info>", "Ultra"},
        {"ROKU", "<device-info><serial-number>X1</serial-number></device-info>", std::nullopt},
        {"ROKU", "<device-info><friendly-device-name>Lounge</friendly-device-name></device-info>", std::nullopt},
        {"ROKU", "<other><serial-number>X1</serial-number><model-name>Ultra</model-name></other>", std::nullopt},
        // Denon / Marantz Deviceinfo.xml.
        {"DENON", "<Device_Info><BrandCode>0</BrandCode><ModelName>AVR-X</ModelName></Device_Info>", "AVR-X"},
        {"DENON", "<Device_Info><BrandCode>1</BrandCode><FriendlyName>Cinema</FriendlyName><ModelName>SR</ModelName></Device_Info>", "Cinema"},
        {"DENON", "<Device_Info><BrandName>MARANTZ</BrandName><ModelName>SR</ModelName></Device_Info>", "SR"},
        {"DENON", "<Device_Info><BrandCode>2</BrandCode><BrandName>Denon</BrandName><ModelName>SR</ModelName></Device_Info>", std::nullopt},
        {"DENON", "<Device_Info><BrandName>Denon Pro</BrandName><ModelName>SR</ModelName></Device_Info>", std::nullopt},
        {"DENON", "<Device_Info><ModelName>SR</ModelName></Device_Info>", std::nullopt},
        {"DENON", "<Device_Info><BrandCode>0</BrandCode></Device_Info>", std::nullopt},
        // Zidoo getModel JSON.
        {"ZIDOO", R"({"status":200,"model":" Z9X ","deviceName":"Media Room"})", "Media Room"},
        {"ZIDOO", R"({"status":0,"model":" Z9X ","deviceName":""})", "Z9X"},
        {"ZIDOO", R"({"status":"ok","model":"Z9X"})", "Z9X"},
        {"ZIDOO", R"({"model":"Z9X","deviceName":7})", "Z9X"},
        {"ZIDOO", R"({"status":500,"model":"Z9X"})", std::nullopt},
        {"ZIDOO", R"({"status":200,"model":"  "})", std::nullopt},
        {"ZIDOO", R"({"status":200,"model":5})", std::nullopt},
        {"ZIDOO", R"(["model"])", std::nullopt},
        {"ZIDOO", "not json", std::nullopt},
        // Yamaha getDeviceInfo JSON.
        {"YAMAHA", R"({"response_code":0,"device_id":"AB12","model_name":"RX-V6A"})", "RX-V6A"},
        {"YAMAHA", R"({"response_code":3,"device_id":"AB12","model_name":"RX-V6A"})", std::nullopt},
        {"YAMAHA", R"({"response_code":0.0,"device_id":"AB12","model_name":"RX-V6A"})", std::nullopt},
        {"YAMAHA", R"({"response_code":0,"device_id":"","model_name":"RX-V6A"})", std::nullopt},
        {"YAMAHA", R"({"response_code":0,"device_id":"AB12"})", std::nullopt},
        // BluOS SyncStatus.
        {"BLUE-OS", R"(<SyncStatus brand="Bluesound" name="Kitchen" modelName="NODE"/>)", "Kitchen"},
        {"BLUE-OS", R"(<SyncStatus brand="" name="Kitchen"/>)", "Kitchen"},
        {"BLUE-OS", R"(<SyncStatus name="Kitchen"/>)", std::nullopt},
        {"BLUE-OS", R"(<SyncStatus brand="Bluesound" name=""/>)", std::nullopt},
        {"BLUE-OS", R"(<Status brand="Bluesound" name="Kitchen"/>)", std::nullopt},
        // Kaleidescape home page.
        {"KALEIDESCAPE", "<html><head><TITLE>KALEIDESCAPE System</TITLE></head></html>", "Kaleidescape"},
        {"KALEIDESCAPE", "<title>Movie Server by Kaleidescape", "Kaleidescape"},
        {"KALEIDESCAPE", "<title>Router</title><p>kaleidescape</p>", std::nullopt},
        {"KALEIDESCAPE", "<title>Home<title>kaleidescape</title>", std::nullopt},
        {"KALEIDESCAPE", "<html>kaleidescape</html>", std::nullopt},
        // Sources without an HTTP rule.
        {"TRINNOV", "<device-info><serial-number>1</serial-number><model-name>x</model-name></device-info>", std::nullopt},
        {"ADB-DEVICE", "anything", std::nullopt},
    };
    for (const auto& c : cases) {
        // All rows fail on the same line below, so the trace tells which one it was.
        SCOPED_TRACE(std::string(c.source) + ": " + c.body);
        const auto source = parse_source(c.source);
        // An unknown source ends the test here, before the empty optional would be dereferenced.
        ASSERT_TRUE(source);
        // A mismatch is recorded and the loop goes on, so one run reports every wrong row.
        EXPECT_EQ(identify_http(*source, c.body), c.expected);
    }
}

}  // namespace
}  // namespace orvessa::discovery
