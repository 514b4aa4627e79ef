/*
 * Checks xml_text and xml_root on small inline documents: names match without their namespace
 * prefix, and malformed input gives an empty optional, not partial data.
 */
#include "discovery/xml_reader.hpp"

#include <gtest/gtest.h>

namespace orvessa::discovery {
namespace {

struct TextCase {
    const char* document;
    const char* name;
    // nullopt stands for no element, no usable text and a parse failure alike; text that is blank
    // after trimming also counts as none.
    std::optional<std::string> expected;
};

TEST(XmlText, FirstElementByLocalNameWithTrimmedText) {
    // Trimming goes beyond ASCII: the last row wraps "wide" in U+3000 and U+00A0, and both are
    // removed.
    const TextCase cases[] = {
        {"<root><device><friendlyName> Den \n</friendlyName></device></root>", "friendlyName", "Den"},
        {"<r xmlns:u='urn:x'><u:modelName>M1</u:modelName></r>", "modelName", "M1"},
        {"<r><a><modelName>deep</modelName></a><modelName>later</modelName></r>", "modelName", "deep"},
        // Only the first element of that name counts, even when it is empty.
        {"<r><modelName>  </modelName><modelName>second</modelName></r>", "modelName", std::nullopt},
        {"<r><modelName/><modelName>second</modelName></r>", "modelName", std::nullopt},
        // Text must be the first child.
        {"<r><modelName><b>x</b>tail</modelName></r>", "modelName", std::nullopt},
        {"<r><modelName><![CDATA[ cdata ]]></modelName></r>", "modelName", "cdata"},
        {"<r><modelName>A &amp; B</modelName></r>", "modelName", "A & B"},
        {"<r><modelname>case</modelname></r>", "modelName", std::nullopt},
        {"<r><modelName>open</r>", "modelName", std::nullopt},
        {"not xml at all", "modelName", std::nullopt},
        {"", "modelName", std::nullopt},
        {"<r a='1'/>", "r", std::nullopt},
        {"<r>\xE3\x80\x80wide\xC2\xA0</r>", "r", "wide"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        EXPECT_EQ(xml_text(c.document, c.name), c.expected);
    }
}

TEST(XmlRoot, NameAndAttributes) {
    // The declaration and comment before the root are passed over, and "ns:SyncStatus" is reported
    // as "SyncStatus".
    const auto root = xml_root("<?xml version='1.0'?><!-- c --><ns:SyncStatus brand='Bluesound' name=''><x/></ns:SyncStatus>");
    // Stops the test here when empty, since the lines below dereference root.
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->name, "SyncStatus");
    EXPECT_EQ(root->attribute("brand"), "Bluesound");
    // An attribute present but empty gives "", distinct from the nullopt of an absent one.
    EXPECT_EQ(root->attribute("name"), "");
    EXPECT_EQ(root->attribute("missing"), std::nullopt);
    // The start tag is complete, but the element is never closed, so no root is returned.
    EXPECT_FALSE(xml_root("<SyncStatus brand='x'>").has_value());
}

}  // namespace
}  // namespace orvessa::discovery
