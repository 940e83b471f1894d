// Runs one command handler and shows an error that ends it in the error box, so
// that no handler repeats that code and no exception escapes into Qt.
#pragma once

#include <exception>
#include <utility>

#include "gui/message_boxes.h"

namespace knappwerk {

// Returns false when an error ended the command.
template <typename Command>
bool Guarded(MessageBoxes& boxes, QWidget* parent, Command&& command) {
  try {
    std::forward<Command>(command)();
    return true;
  } catch (const std::exception& error) {
    boxes.Error(parent, error.what());
    return false;
  }
}

}  // namespace knappwerk
