#pragma once
// The navigation tree of one media kind: the ordered top-level nodes that a
// renderer or the web interface sees under the photo, music or video root,
// each a label and its browse levels (nav_level).
//
// XML form, inside the element that holds the tree (the configuration's
// "tree" element, or the root of a document posted by the web interface):
//   <node label="{node_artist}">
//     <level type="artist" group="1"/>   ("group" only when not 0)
//     <level type="album"/>
//   </node>
//
// A plain value, copied freely; its const operations may run on many threads
// at once. Whoever shares a tree between threads (the configuration) keeps it
// as an immutable snapshot, e.g. std::shared_ptr<const nav_tree>, and
// replaces the snapshot whole under its lock; a tree is never changed in
// place while others read it.
#include <string>
#include <vector>

#include <tinyxml.h>

#include "sdk/nav_level.h"

class nav_tree {
public:
    nav_tree() = default;
    explicit nav_tree(std::vector<nav_level> nodes);
    // The default tree of a media kind (1 photo, 2 music, 4 video).
    static nav_tree defaults(int media_kind);

    std::vector<nav_level> nodes;

    // Replaces the tree by the nodes held by the element. The walk starts at
    // the element's first child, which must be an element for anything to be
    // read (a first child that is a comment gives an empty tree, and true);
    // then each following sibling element. Every child must be a "node"
    // (attribute "label", "" when missing) whose child elements, read the
    // same way, must each be a "level" with a known "type" (exact,
    // case-sensitive) and an optional "group" that is not negative. Anything
    // else, or a null element, empties the tree and returns false.
    bool read(const TiXmlElement* element);
    // Appends one "node" element per node to the element (nothing for a null
    // element). A kind outside the table is written without "type".
    void write(TiXmlElement* element) const;
    // Empties the tree and fills it with the default of a media kind:
    //   music (2): "{node_artist}" artist, album; "{node_compilation}"
    //              compilation; "{node_playlist}" playlist; "{node_folder}" folder
    //   photo (1): "{node_year}" year, month; "{node_folder}" folder
    //   video (4) and any other value: "{node_folder}" folder
    // No default level is grouped.
    void set_defaults(int media_kind);

    bool empty() const { return nodes.empty(); }
    bool operator==(const nav_tree& other) const { return nodes == other.nodes; }
    bool operator!=(const nav_tree& other) const { return !(*this == other); }
};
