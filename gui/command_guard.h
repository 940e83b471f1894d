// Runs one command handler and shows an error that ends it in the error box, so
// that no handler repeats that code and no exception escapes into Qt.
#pragma once

#include <exception>
#include <new>
#include <utility>

#include "core/base/platform_error.h"
#include "gui/message_boxes.h"
#include "words/words.h"

namespace knappwerk {

// Returns false when an error ended the command.
template <typename Command>
bool Guarded(MessageBoxes& boxes, QWidget* parent, const Words& words, Command&& command) {
  try {
    std::forward<Command>(command)();
    return true;
  } catch (const PlatformError& error) {
    boxes.Error(parent, words.Say(error.What()));
  } catch (const std::bad_alloc&) {
    boxes.Error(parent, words.Tr("Words", "Zu wenig Arbeitsspeicher."));
  } catch (const std::exception& error) {
    boxes.Error(parent, error.what());
  }
  return false;
}

}  // namespace knappwerk
