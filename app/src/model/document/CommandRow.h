#pragma once
// A command's handlers in the table of its owner (the document, the view, the frame): each owner keeps
// one table of rows {id, run, state}, and the frame binds every owner's rows to the actions it made
// from the command table and the menu layout. Plain C++, so the document's table is tested without Qt.

#include <functional>
#include <span>
#include <vector>

struct CommandState {
  bool enabled = true;
  bool checked = false;
};

template <class Owner>
struct CommandRow {
  int id = 0;
  // Null: another owner runs it; this row only says whether it is offered.
  void (*run)(Owner&) = nullptr;
  // Null: always offered and never checked.
  CommandState (*state)(const Owner&) = nullptr;
  bool checkable = false;
};

template <class Member>
struct MemberOwner;
template <class Owner, class... Arguments>
struct MemberOwner<void (Owner::*)(Arguments...)> {
  using Type = Owner;
};

// The run of a row whose handler is a member function of the owner: Handler<&Owner::OnSomething>, or
// with the value it takes for this command, Handler<&Owner::OnPresetLoad, 3>.
template <auto kHandler, auto... kArguments>
void Handler(typename MemberOwner<decltype(kHandler)>::Type& owner) {
  (owner.*kHandler)(kArguments...);
}

// A row tied to its owner, as the frame keeps it.
struct BoundCommand {
  int id = 0;
  bool checkable = false;
  std::function<void()> run;            // empty: none
  std::function<CommandState()> state;  // empty: none
};

template <class Owner>
const CommandRow<Owner>* FindCommandRow(std::span<const CommandRow<Owner>> rows, int id) {
  for (const CommandRow<Owner>& row : rows) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// `owner` must outlive what it returns. A command that became greyed since its action was last
// updated does not run.
template <class Owner>
std::vector<BoundCommand> BindCommands(Owner& owner, std::span<const CommandRow<Owner>> rows) {
  std::vector<BoundCommand> bound;
  bound.reserve(rows.size());
  for (const CommandRow<Owner>& row : rows) {
    BoundCommand command{row.id, row.checkable, {}, {}};
    const auto state = row.state;
    if (row.run) {
      command.run = [&owner, run = row.run, state] {
        if (!state || state(owner).enabled) run(owner);
      };
    }
    if (state) command.state = [&owner, state] { return state(owner); };
    bound.push_back(std::move(command));
  }
  return bound;
}
