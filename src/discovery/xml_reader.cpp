/*
 * Parses XML text afresh for each query with pugixml and hands back copies, so nothing returned
 * depends on the parsed tree. Both readers go through parse and compare or report element names
 * without their namespace prefix.
 */
#include "discovery/xml_reader.hpp"

#include "support/text.hpp"

#include <pugixml.hpp>

#include <memory>

namespace orvessa::discovery {
namespace {

// Null stands for malformed text and for text without a root element; load_buffer copies its
// input, so the tree does not refer to `text`.
std::unique_ptr<pugi::xml_document> parse(std::string_view text) {
    auto document = std::make_unique<pugi::xml_document>();
    const auto parsed = document->load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed || !document->document_element()) return nullptr;
    return document;
}

// The view points into the node's document: "s:Body" gives "Body", and a name without a colon
// comes back whole.
std::string_view local_name(const pugi::xml_node& node) {
    const std::string_view name = node.name();
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace

std::optional<std::string> xml_text(std::string_view text, std::string_view name) {
    const auto document = parse(text);
    if (!document) return std::nullopt;
    // find_node walks the tree depth-first in document order, without recursion.
    const auto element = document->find_node(
        [name](const pugi::xml_node& node) { return node.type() == pugi::node_element && local_name(node) == name; });
    if (!element) return std::nullopt;
    // Only the first child counts, so <a><b/>text</a> gives none although text follows.
    const auto child = element.first_child();
    if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) return std::nullopt;
    const auto trimmed = support::trim(child.value());
    if (trimmed.empty()) return std::nullopt;
    // Copied because `trimmed` views the document, which is destroyed on return.
    return std::string(trimmed);
}

// The first match wins, and the view is valid only while this XmlRoot keeps its attributes
// unchanged.
std::optional<std::string_view> XmlRoot::attribute(std::string_view attribute_name) const {
    for (const auto& [key, value] : attributes) {
        if (key == attribute_name) return value;
    }
    return std::nullopt;
}

std::optional<XmlRoot> xml_root(std::string_view text) {
    const auto document = parse(text);
    if (!document) return std::nullopt;
    const auto element = document->document_element();
    XmlRoot root{std::string(local_name(element)), {}};
    // Unlike the element's name, attribute names keep their prefix, so lookups must include it.
    for (const auto& attribute : element.attributes()) root.attributes.emplace_back(attribute.name(), attribute.value());
    return root;
}

}  // namespace orvessa::discovery
