/*
 * Reads a nav_tree from TinyXML elements, writes it back in the same node/level shape, and
 * supplies defaults for each media kind. read takes the children through child_elements and checks
 * each one with read_node. It collects the nodes in a local vector and stores them only when every
 * node succeeds, so a failure leaves the tree empty. write emits one element per node and level,
 * and set_defaults replaces the nodes outright.
 */
#include "sdk/nav_tree.h"

#include <utility>

#include "utils/xml_utils.h"

namespace {

// The element's child elements, when its first child is an element; empty
// when the first child is anything else (a comment, text) or missing.
std::vector<const TiXmlElement*> child_elements(const TiXmlElement* element) {
    std::vector<const TiXmlElement*> children;
    // Children are collected only when the very first child is an element; a leading comment or
    // text gives none.
    const TiXmlNode* first = element->FirstChild();
    for (const TiXmlElement* child = first ? first->ToElement() : nullptr; child; child = child->NextSiblingElement())
        children.push_back(child);
    return children;
}

bool read_node(const TiXmlElement* node_element, nav_level& node) {
    // Any child that is not a "node" element fails the whole read.
    if (node_element->ValueStr() != "node") return false;
    node.label = xml_get_attribute(node_element, "label", "");
    for (const TiXmlElement* level : child_elements(node_element)) {
        if (level->ValueStr() != "level") return false;
        nav_level::entry entry;
        // An unknown or missing type gives kind 0, which rejects the level.
        entry.kind = nav_level::kind_from_name(xml_get_attribute(level, "type", ""));
        if (entry.kind == 0) return false;
        // The group number reaches SQL as a prefix length: never negative.
        entry.group = xml_get_attribute_int(level, "group", 0);
        if (entry.group < 0) return false;
        node.entries.push_back(entry);
    }
    return true;
}

}  // namespace

nav_tree::nav_tree(std::vector<nav_level> nodes_) : nodes(std::move(nodes_)) {}

nav_tree nav_tree::defaults(int media_kind) {
    nav_tree tree;
    tree.set_defaults(media_kind);
    return tree;
}

bool nav_tree::read(const TiXmlElement* element) {
    // Cleared up front, so every early return leaves an empty tree.
    nodes.clear();
    if (!element) return false;
    std::vector<nav_level> read_nodes;
    for (const TiXmlElement* child : child_elements(element)) {
        nav_level node;
        if (!read_node(child, node)) return false;
        read_nodes.push_back(std::move(node));
    }
    // Assigned only after every node has been read, so a partial read is never kept.
    nodes = std::move(read_nodes);
    return true;
}

void nav_tree::write(TiXmlElement* element) const {
    if (!element) return;
    for (const nav_level& node : nodes) {
        TiXmlElement* node_element = xml_add_element(element, "node", "");
        xml_set_attribute(node_element, "label", node.label);
        for (const nav_level::entry& entry : node.entries) {
            TiXmlElement* level = xml_add_element(node_element, "level", "");
            const std::string name = nav_level::kind_name(entry.kind);
            if (!name.empty()) xml_set_attribute(level, "type", name);
            // A group of 0 is left out; read takes a missing "group" as 0, so the value
            // round-trips.
            if (entry.group != 0) xml_set_attribute(level, "group", int_to_text(entry.group));
        }
    }
}

void nav_tree::set_defaults(int media_kind) {
    using e = nav_level::entry;
    switch (media_kind) {
        // Media kind 2 is music and 1 is photo; video (4) and any other value take the folder-only
        // default.
        case 2:
            nodes = {nav_level("{node_artist}", {e{nav_kind_artist, 0}, e{nav_kind_album, 0}}),
                     nav_level("{node_compilation}", {e{nav_kind_compilation, 0}}),
                     nav_level("{node_playlist}", {e{nav_kind_playlist, 0}}),
                     nav_level("{node_folder}", {e{nav_kind_folder, 0}})};
            break;
        case 1:
            nodes = {nav_level("{node_year}", {e{nav_kind_year, 0}, e{nav_kind_month, 0}}),
                     nav_level("{node_folder}", {e{nav_kind_folder, 0}})};
            break;
        default:
            nodes = {nav_level("{node_folder}", {e{nav_kind_folder, 0}})};
            break;
    }
}
