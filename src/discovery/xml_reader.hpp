#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvessa::discovery {

// The trimmed text of the first element, in document order, whose local name (namespace
// prefix ignored) is exactly `name`. None when the document is not well-formed XML, when there
// is no such element, or when that first element's first child is not non-blank text.
std::optional<std::string> xml_text(std::string_view document, std::string_view name);

// A document's root element: its local name and its attributes in document order.
struct XmlRoot {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;

    std::optional<std::string_view> attribute(std::string_view attribute_name) const;
};

// The root element of a well-formed XML document, or none.
std::optional<XmlRoot> xml_root(std::string_view document);

}  // namespace orvessa::discovery
