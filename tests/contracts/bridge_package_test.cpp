/*
 * Pins the JSON of packages, package snapshots and command results. Two packages serve as building
 * blocks, one with all optional values and one with none, each paired with its expected text.
 * Snapshots and results embed those packages, and their expected texts are put together from the
 * same two strings, so a change to the package layout is made in one place and carries through to
 * the enclosing records.
 */
#include "contracts/bridge_package.hpp"
#include "contracts/json_text.hpp"
#include "contracts/wire_case.hpp"

#include <utility>

namespace orvessa::contracts {
namespace {

using testing::WireCase;

// The quotation marks in the label are there to exercise JSON escaping. Every optional member is
// set and every flag is true, the reverse of the bare package below.
const BridgePackage launcher{.package_name = "com.orvessa.remote",
                             .label = "Quillora \"Home\"",
                             .version_name = "2.4.0",
                             .version_code = "240",
                             .source_dir = "/data/app/com.orvessa.remote-1/base.apk",
                             .system = true,
                             .updated_system_app = true,
                             .quillora_candidate = true,
                             .actionable = true,
                             .category = BridgePackageCategory::quillora_system_app,
                             .recommended_action = "restore-factory"};
// All optional members are absent and must still appear, as null. The label equals the package
// name, and it is a required text, so it is never null here.
const BridgePackage bare{.package_name = "org.example",
                         .label = "org.example",
                         .version_name = std::nullopt,
                         .version_code = std::nullopt,
                         .source_dir = std::nullopt,
                         .system = false,
                         .updated_system_app = false,
                         .quillora_candidate = false,
                         .actionable = false,
                         .category = BridgePackageCategory::installed_app,
                         .recommended_action = std::nullopt};

// In a raw string the backslash stands for itself, so \" is two characters, exactly as an escaped
// quotation mark appears in JSON. The version code 240 is quoted because it is held as text.
constexpr const char* launcher_text =
    R"({"packageName":"com.orvessa.remote","label":"Quillora \"Home\"","versionName":"2.4.0",)"
    R"("versionCode":"240","sourceDir":"/data/app/com.orvessa.remote-1/base.apk","system":true,)"
    R"("updatedSystemApp":true,"quilloraCandidate":true,"actionable":true,)"
    R"("category":"quillora-system-app","recommendedAction":"restore-factory"})";
constexpr const char* bare_text =
    R"({"packageName":"org.example","label":"org.example","versionName":null,"versionCode":null,)"
    R"("sourceDir":null,"system":false,"updatedSystemApp":false,"quilloraCandidate":false,)"
    R"("actionable":false,"category":"installed-app","recommendedAction":null})";

TEST(BridgePackageWire, CategoriesHaveTheirWireTexts) {
    // As with device states, the wire form uses hyphens. The pairs are spelled out so that
    // renaming an enumerator leaves the text seen by clients unchanged.
    const std::pair<BridgePackageCategory, const char*> cases[] = {
        {BridgePackageCategory::quillora_system_app, "quillora-system-app"},
        {BridgePackageCategory::quillora_app, "quillora-app"},
        {BridgePackageCategory::system_app, "system-app"},
        {BridgePackageCategory::installed_app, "installed-app"},
    };
    for (const auto& [category, text] : cases) EXPECT_EQ(wire_text(category), text);
}

TEST(BridgePackageWire, PackagesSnapshotsAndResultsAreWrittenExactly) {
    // Holds the full package before the bare one; the expected text joins them in that order with
    // a comma.
    const BridgePackageSnapshot snapshot{
        .device_id = "vq72-usb-SER1", .packages = {launcher, bare}, .updated_at = "2024-03-01T12:00:05Z"};
    // The output ends in a real line break, which must be written as the two characters \n. The
    // error output is empty but present, so it becomes "" and not null.
    const BridgePackageCommandResult restored{.package_name = "com.orvessa.remote",
                                              .action = "restore-factory",
                                              .ok = true,
                                              .message = "Factory version restored.",
                                              .stdout_text = "Success\n",
                                              .stderr_text = "",
                                              .package = launcher};
    // Here both outputs are absent rather than empty and become null, which lets a client tell "no
    // output was captured" from "the output was empty". The package key also stays, as null.
    const BridgePackageCommandResult refused{.package_name = "org.example",
                                             .action = "uninstall",
                                             .ok = false,
                                             .message = "Failed.",
                                             .stdout_text = std::nullopt,
                                             .stderr_text = std::nullopt,
                                             .package = std::nullopt};
    // The members stdout_text and stderr_text are written under the shorter keys stdout and
    // stderr. Where texts are joined, one operand is made a std::string, since literals and
    // character pointers cannot be added to one another.
    const WireCase cases[] = {
        {"full package", json_text(launcher), launcher_text},
        {"package without versions", json_text(bare), bare_text},
        {"snapshot", json_text(snapshot),
         R"({"deviceId":"vq72-usb-SER1","packages":[)" + std::string(launcher_text) + "," + bare_text +
             R"(],"updatedAt":"2024-03-01T12:00:05Z"})"},
        {"empty snapshot", json_text(BridgePackageSnapshot{.device_id = "d", .packages = {}, .updated_at = "t"}),
         R"({"deviceId":"d","packages":[],"updatedAt":"t"})"},
        {"result with package", json_text(restored),
         R"({"packageName":"com.orvessa.remote","action":"restore-factory","ok":true,)"
         R"("message":"Factory version restored.","stdout":"Success\n","stderr":"","package":)" +
             std::string(launcher_text) + "}"},
        {"result without package", json_text(refused),
         R"({"packageName":"org.example","action":"uninstall","ok":false,"message":"Failed.",)"
         R"("stdout":null,"stderr":null,"package":null})"},
    };
    testing::expect_wire_texts(cases);
}

}  // namespace
}  // namespace orvessa::contracts
