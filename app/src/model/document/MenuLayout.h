#pragma once
// Where each command sits in the menu bar, as plain data: the rows in the order the menus show them.
// Only the frame reads it. A menu or submenu is made where its first row stands, so the top-level
// menus come in the order of their first rows, and a submenu sits in its parent where its first row
// would.

#include <span>
#include <string_view>

inline constexpr int kMenuSeparator = 0;

struct MenuItem {
  // The menu's caption, with its submenus after '/': "Presets/Load".
  std::string_view menu;
  // A command id of CommandIds.h, or kMenuSeparator.
  int id = kMenuSeparator;
};

std::span<const MenuItem> MenuLayout();
