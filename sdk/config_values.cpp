/*
 * Holds one immutable navigation tree per media kind (1 photo, 2 music, 4 video) behind shared
 * pointers, so a copied config_navigation shares its trees, and set_tree swaps in a new tree
 * rather than changing one that other copies hold.
 */
#include "sdk/config_values.h"

config_navigation::config_navigation()
    : photo_tree(std::make_shared<const nav_tree>(nav_tree::defaults(1))),
      music_tree(std::make_shared<const nav_tree>(nav_tree::defaults(2))),
      video_tree(std::make_shared<const nav_tree>(nav_tree::defaults(4))) {}

const nav_tree* config_navigation::tree(int media_kind) const {
    switch (media_kind) {
        case 1:
            return photo_tree.get();
        case 2:
            return music_tree.get();
        case 4:
            return video_tree.get();
        default:
            return nullptr;
    }
}

bool config_navigation::set_tree(int media_kind, const nav_tree& tree) {
    // The copy is made before the kind is checked, so an unknown kind still copies the tree once
    // and then drops it; a snapshot holding the old pointer keeps the old tree alive.
    auto made = std::make_shared<const nav_tree>(tree);
    switch (media_kind) {
        case 1:
            photo_tree = std::move(made);
            return true;
        case 2:
            music_tree = std::move(made);
            return true;
        case 4:
            video_tree = std::move(made);
            return true;
        default:
            return false;
    }
}
