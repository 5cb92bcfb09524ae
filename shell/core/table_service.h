// A service that is only a name and a command table.
#pragma once

#include <string>

#include "core/ipc.h"

namespace velmora::ipc {

class TableService : public Service {
 public:
  TableService(std::string name, CommandTable table) : name_(std::move(name)), table_(std::move(table)) {}
  std::string_view name() const override { return name_; }
  const CommandTable& commands() const override { return table_; }

 protected:
  std::string name_;
  CommandTable table_;
};

}  // namespace velmora::ipc
