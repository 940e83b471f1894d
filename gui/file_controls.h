// The file-system controls of the main window: drive box, directory list, file
// list and filter box. Linked together, they keep the file list on the directory
// list's folder and its files under the chosen mask; they read it through a Disk.
#pragma once

#include <QComboBox>
#include <QListWidget>
#include <functional>
#include <string>
#include <vector>

#include "core/commands/deletion.h"
#include "core/commands/restore.h"
#include "core/disk/disk.h"

namespace knappwerk {

class DirectoryList;
class FileList;

// Runs one user action of a control; the window passes one that shows errors.
using ActionRunner = std::function<void(const std::function<void()>&)>;

// The mounted file systems that hold files, each with the folder it was last on.
class DriveBox : public QComboBox {
  Q_OBJECT

 public:
  // The drives are the mount points that `disk` finds to be folders.
  explicit DriveBox(Disk& disk, QWidget* parent = nullptr);

  void SetDirList(DirectoryList* dir_list) { dir_list_ = dir_list; }
  void SetActionRunner(ActionRunner run) { run_ = std::move(run); }

  int DriveCount() const { return static_cast<int>(drives_.size()); }
  const std::string& MountPoint(int drive) const { return drives_[drive].mount_point; }
  const std::string& DriveFolder(int drive) const { return drives_[drive].folder; }
  // The drive whose mount point is the longest one containing `folder`.
  int VolumeOf(const std::string& folder) const;
  // Remembers `folder` as its drive's folder and shows that drive; fires nothing.
  void NoteFolder(const std::string& folder);

 signals:
  // The user has picked a drive and the directory list has moved there.
  void changed();

 private:
  struct Drive {
    std::string mount_point;
    std::string folder;
  };
  void Pick(int index);

  std::vector<Drive> drives_;
  DirectoryList* dir_list_ = nullptr;
  ActionRunner run_;
};

// The rows of the shown folder's path and of its subfolders.
class DirectoryList : public QListWidget {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 16;

  // A folder that is no full path is taken from `start`.
  DirectoryList(Disk& disk, Folder start, QWidget* parent = nullptr);

  void SetFileList(FileList* file_list) { file_list_ = file_list; }
  void SetDriveBox(DriveBox* drive_box) { drive_box_ = drive_box; }
  void SetActionRunner(ActionRunner run) { run_ = std::move(run); }

  const std::string& Folder() const { return folder_; }
  // Shows `folder` as the system reports it; when that is a different folder,
  // rebuilds the rows and passes it on to the file list. Throws PlatformError.
  void SetFolder(const std::string& folder);
  // Rows afresh from the disk for the unchanged folder; highlights its row.
  void Rebuild();
  // The folder that the row stands for.
  std::string RowFolder(int row) const;
  // Opens the highlighted row's folder (the shown one when nothing is highlighted).
  void OpenHighlighted();
  int TopRow() const;

 signals:
  void mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void RunAction(const std::function<void()>& action);

  Disk& disk_;
  knappwerk::Folder start_;
  std::string folder_;
  std::vector<std::string> row_folders_;
  FileList* file_list_ = nullptr;
  DriveBox* drive_box_ = nullptr;
  ActionRunner run_;
};

// The files of a folder that match a mask of ";"-separated patterns, several
// selectable at once. Items keep the names' bytes; they are shown decoded.
class FileList : public QListWidget {
  Q_OBJECT

 public:
  explicit FileList(Disk& disk, QWidget* parent = nullptr);

  const std::string& Folder() const { return folder_; }
  const std::string& Mask() const { return mask_; }
  // Each re-reads the items only when the value changes (folders byte for byte).
  void SetFolder(const std::string& folder);
  void SetMask(const std::string& mask);
  // Reads the items afresh and fires changed(). Throws PlatformError.
  void Reread();

  int ItemCount() const { return count(); }
  std::string ItemName(int index) const;
  bool ItemSelected(int index) const;
  int SelectedCount() const;
  // The item with the focus mark, -1 when the list is empty.
  int ItemIndex() const;
  // Changes made by code fire no event; SetItemIndex leaves the selection alone.
  void SetItemIndex(int index);
  void SetItemSelected(int index, bool selected);
  // Selects or clears every item in one step, then repaints once; fires nothing.
  void SetAllSelected(bool selected);
  // Selects the items of these names that are listed, in one step; fires nothing.
  void SelectNames(const std::vector<std::string>& names);

 signals:
  // The user changed the selection.
  void clicked();
  // A re-read, or a user change that moved the item index.
  void changed();
  void doubleClicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void UserChangedSelection();
  void FireChanged();

  Disk& disk_;
  std::string folder_;
  std::string mask_;
  int code_changes_ = 0;
  int last_change_index_ = -1;
};

// The filter entries, each a description and a mask, built from a filter text of
// the form "description|mask|description|mask".
class FilterBox : public QComboBox {
  Q_OBJECT

 public:
  explicit FilterBox(QWidget* parent = nullptr);

  void SetFileList(FileList* file_list) { file_list_ = file_list; }
  void SetActionRunner(ActionRunner run) { run_ = std::move(run); }
  void SetFilterText(const std::string& filter);

  // -1 when no entry is selected. Selecting from code fires nothing and passes no
  // mask on; an index that names no entry leaves none selected.
  int FilterIndex() const { return currentIndex(); }
  void SetFilterIndex(int index);
  // The selected entry's mask; with none selected the last entry is selected first,
  // and without entries the answer is "*.*".
  std::string Mask();
  std::string EntryMask(int index) const;

 private:
  std::vector<std::string> masks_;
  FileList* file_list_ = nullptr;
  ActionRunner run_;
};

// The freedesktop trash of the user, as file managers use it.
class DesktopTrash : public Trash {
 public:
  bool MoveToTrash(const Folder& folder, const std::string& name) override;
};

}  // namespace knappwerk
