/*
 * Widgets for choosing a drive, a folder, a filter and files, plus the move to the desktop trash.
 * The directory list sits in the middle: a picked drive goes to its SetFolder, which rebuilds the
 * rows and then hands the folder to the drive box and the file list, while the filter box gives
 * its mask to the file list directly. These links between widgets may be null and are checked
 * before use. Names and paths are kept and compared as bytes and converted for display. The file
 * list counts changes made by code, so that clicked is emitted only for other changes.
 */
#include "gui/file_controls.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QStyledItemDelegate>
#include <algorithm>
#include <set>

#include "core/disk/file_names.h"
#include "core/disk/file_system.h"

namespace knappwerk {
namespace {

// Holds a name's exact bytes beside the item's text: a name that is not valid UTF-8 loses bytes
// when converted for display and could not be found again from the text.
constexpr int kNameRole = Qt::UserRole;
constexpr int kDepthRole = Qt::UserRole + 1;
constexpr int kIndentStep = 8;

// Rows of a fixed height, indented by their depth.
class RowDelegate : public QStyledItemDelegate {
 public:
  RowDelegate(int row_height, QObject* parent)
      : QStyledItemDelegate(parent), row_height_(row_height) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem indented(option);
    // Depth 2 moves the row 16 pixels to the right. File list items carry no depth; the missing
    // value reads as 0, so they are not indented.
    indented.rect.setLeft(option.rect.left() + index.data(kDepthRole).toInt() * kIndentStep);
    QStyledItemDelegate::paint(painter, indented, index);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // The directory list's mouse handler finds rows by dividing by this height, so the height must
    // not follow the font or the icon.
    size.setHeight(row_height_);
    return size;
  }

 private:
  int row_height_;
};

QString Shown(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Kernel and runtime file systems that hold no user files.
bool IsPseudoFileSystem(const QByteArray& type) {
  // Only the types named here are left out. Others, tmpfs among them, pass this test and are
  // dropped only by their place or when the folder is not found.
  static const std::set<QByteArray> kPseudo = {
      "proc",      "sysfs",   "cgroup",     "cgroup2",    "devpts",      "devtmpfs",
      "mqueue",    "debugfs", "tracefs",    "securityfs", "pstore",      "bpf",
      "configfs",  "fusectl", "hugetlbfs",  "autofs",     "binfmt_misc", "efivarfs",
      "selinuxfs", "nsfs",    "rpc_pipefs", "ramfs",      "rootfs"};
  return kPseudo.count(type) > 0;
}

bool UnderSystemTree(const std::string& mount_point) {
  for (const char* tree : {"/proc", "/sys", "/dev"}) {
    const std::string prefix = tree;
    // The added slash keeps the match to whole path parts: "/dev/shm" is under "/dev", "/devices"
    // is not.
    if (mount_point == prefix || mount_point.rfind(prefix + "/", 0) == 0) return true;
  }
  return false;
}

bool Contains(const std::string& mount_point, const std::string& folder) {
  // The root needs its own case, because "/" with a slash added gives "//", which begins no
  // ordinary path.
  if (mount_point == "/") return !folder.empty() && folder.front() == '/';
  return folder == mount_point || folder.rfind(mount_point + "/", 0) == 0;
}

// The first value of run_ in the drive box, the directory list and the filter box. The actions of
// the two combo boxes refer to a local index, so whatever runs them must finish the action before
// it returns.
void RunDirectly(const std::function<void()>& action) { action(); }

}  // namespace

DriveBox::DriveBox(Disk& disk, QWidget* parent) : QComboBox(parent), run_(RunDirectly) {
  const Folder system_root = disk.OpenFolder("/");
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    const QByteArray root = volume.rootPath().toUtf8();
    const std::string mount_point(root.constData(), static_cast<size_t>(root.size()));
    if (IsPseudoFileSystem(volume.fileSystemType()) || UnderSystemTree(mount_point)) continue;
    if (!FolderExists(disk, system_root, mount_point)) continue;
    // A mount point can be listed more than once, as when one file system is mounted over another;
    // it gets one entry.
    if (std::any_of(drives_.begin(), drives_.end(),
                    [&](const Drive& drive) { return drive.mount_point == mount_point; }))
      continue;
    // The second value is the folder that picking this drive opens. It starts as the mount point
    // and is replaced by NoteFolder.
    drives_.push_back({mount_point, mount_point});
  }
  // The root is added if it was not listed, so drives_ is never empty and the index 0 that
  // VolumeOf falls back on is valid.
  if (std::none_of(drives_.begin(), drives_.end(),
                   [](const Drive& drive) { return drive.mount_point == "/"; }))
    drives_.push_back({"/", "/"});
  // Sorting has to come before the items are added: a combo box index is used directly as an index
  // into drives_.
  std::sort(drives_.begin(), drives_.end(),
            [](const Drive& a, const Drive& b) { return a.mount_point < b.mount_point; });
  const QIcon icon(QStringLiteral(":/pictures/drive.png"));
  for (const Drive& drive : drives_) addItem(icon, Shown(drive.mount_point));
  connect(this, &QComboBox::activated, this, &DriveBox::Pick);
}

// Finds the longest mount point that contains the folder. With "/" and "/home" mounted,
// "/home/docs" matches both and the 5 characters of "/home" win over 1; "/homework" matches only
// "/".
int DriveBox::VolumeOf(const std::string& folder) const {
  int best = 0;
  size_t best_length = 0;
  for (int i = 0; i < DriveCount(); ++i) {
    const std::string& mount_point = drives_[i].mount_point;
    if (Contains(mount_point, folder) && mount_point.size() >= best_length) {
      best = i;
      best_length = mount_point.size();
    }
  }
  return best;
}

void DriveBox::NoteFolder(const std::string& folder) {
  const int drive = VolumeOf(folder);
  // Remembered per drive, so that picking the drive again later returns to the folder last shown
  // on it.
  drives_[drive].folder = folder;
  const QSignalBlocker blocker(this);
  setCurrentIndex(drive);
}

void DriveBox::Pick(int index) {
  if (index < 0 || index >= DriveCount()) return;
  // SetFolder comes back into this box through NoteFolder before changed is emitted, so listeners
  // find the drive and the folder already in step.
  run_([&] {
    if (dir_list_) dir_list_->SetFolder(drives_[index].folder);
    emit changed();
  });
}

DirectoryList::DirectoryList(Disk& disk, knappwerk::Folder start, QWidget* parent)
    : QListWidget(parent), disk_(disk), start_(std::move(start)), run_(RunDirectly) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  // TopRow needs this mode: the scroll bar then counts rows, while in pixel mode its value would
  // be no row number.
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setUniformItemSizes(true);
  setItemDelegate(new RowDelegate(kRowHeight, this));
  setIconSize(QSize(16, 14));
}

void DirectoryList::SetFolder(const std::string& folder) {
  // Comparing the opened folder's own path, not the text passed in, lets different spellings that
  // open to the same path count as no change.
  const std::string shown = disk_.OpenFolder(start_, folder).Path();
  if (shown == folder_) return;
  folder_ = shown;
  Rebuild();
}

void DirectoryList::Rebuild() {
  const std::vector<std::string> subfolders =
      ListSubfolders(disk_, disk_.OpenFolder(folder_, folder_));

  const QIcon open_icon(QStringLiteral(":/pictures/folder_open.png"));
  const QIcon closed_icon(QStringLiteral(":/pictures/folder_closed.png"));
  clear();
  row_folders_.clear();
  // Adds an item and its full path together; row_folders_ must keep one entry per row, in the same
  // order, for RowFolder to be right.
  auto add_row = [&](const std::string& name, const std::string& folder, int depth, bool open) {
    auto* item = new QListWidgetItem(open ? open_icon : closed_icon, Shown(name), this);
    item->setData(kNameRole, QByteArray(name.data(), static_cast<qsizetype>(name.size())));
    item->setData(kDepthRole, depth);
    row_folders_.push_back(folder);
  };
  add_row("/", "/", 0, true);
  int depth = 0;
  size_t start = 1;
  // Adds one open row for each part of the path. "/srv/www" gives "srv" at depth 1 for "/srv" and
  // "www" at depth 2 for "/srv/www"; its subfolders then get depth 3. For "/" the loop does not
  // run and they get depth 1.
  while (start < folder_.size()) {
    size_t end = folder_.find('/', start);
    if (end == std::string::npos) end = folder_.size();
    add_row(folder_.substr(start, end - start), folder_.substr(0, end), ++depth, true);
    start = end + 1;
  }
  // Taken before the subfolders are added, when the last row is the open folder itself.
  const int current_row = count() - 1;
  for (const std::string& name : subfolders) {
    add_row(name, folder_ == "/" ? "/" + name : JoinPath(folder_, name), depth + 1, false);
  }
  setCurrentRow(current_row);
  scrollToItem(item(current_row));
  if (drive_box_) drive_box_->NoteFolder(folder_);
  if (file_list_) file_list_->SetFolder(folder_);
}

std::string DirectoryList::RowFolder(int row) const {
  // With no current row the index is -1, and the answer is the folder already open.
  if (row < 0 || row >= static_cast<int>(row_folders_.size())) return folder_;
  return row_folders_[row];
}

void DirectoryList::OpenHighlighted() { SetFolder(RowFolder(currentRow())); }

int DirectoryList::TopRow() const { return verticalScrollBar()->value(); }

void DirectoryList::RunAction(const std::function<void()>& action) { run_(action); }

void DirectoryList::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  const QPoint at = event->position().toPoint();
  if (event->button() == Qt::LeftButton) {
    // With TopRow at 3, a click in the second visible row gives 1 + 3 = 4. A click below the last
    // row leaves the highlight where it is.
    const int row = at.y() / kRowHeight + TopRow();
    if (row < count()) setCurrentRow(row);
  }
  emit mouseDown(event->button(), event->modifiers(), at.x(), at.y());
  event->accept();
}

void DirectoryList::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of a double click arrives here instead of as a press, so it is passed on to
  // set the row and emit mouseDown before the folder opens.
  mousePressEvent(event);
  if (event->button() == Qt::LeftButton) RunAction([this] { OpenHighlighted(); });
}

// Kept from the base class, which would otherwise change the selection while the mouse is dragged.
void DirectoryList::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

void DirectoryList::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void DirectoryList::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    RunAction([this] { OpenHighlighted(); });
    // Returning here keeps the key from the base class, which would treat it as activating the
    // item.
    return;
  }
  QListWidget::keyPressEvent(event);
}

FileList::FileList(Disk& disk, QWidget* parent) : QListWidget(parent), disk_(disk) {
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setUniformItemSizes(true);
  setItemDelegate(new RowDelegate(16, this));
  connect(this, &QListWidget::itemSelectionChanged, this, &FileList::UserChangedSelection);
  // Moving the current row with Ctrl held changes no selection, so both signals are needed. An
  // action that changes both calls the slot once for each.
  connect(this, &QListWidget::currentRowChanged, this, &FileList::UserChangedSelection);
}

void FileList::SetFolder(const std::string& folder) {
  if (folder == folder_) return;
  folder_ = folder;
  Reread();
}

void FileList::SetMask(const std::string& mask) {
  if (mask == mask_) return;
  mask_ = mask;
  if (!folder_.empty()) Reread();
}

void FileList::Reread() {
  // Opened first: a folder that has gone leaves the items as they were.
  const knappwerk::Folder folder = disk_.OpenFolder(folder_, folder_);
  {
    // The count is back down before ListFiles runs. If that throws, a count left raised would
    // silence every later change by the user.
    ++code_changes_;
    clear();
    --code_changes_;
  }
  const std::vector<std::string> names = ListFiles(disk_, folder, mask_);
  ++code_changes_;
  for (const std::string& name : names) {
    auto* item = new QListWidgetItem(Shown(name), this);
    item->setData(kNameRole, QByteArray(name.data(), static_cast<qsizetype>(name.size())));
  }
  setCurrentRow(-1, QItemSelectionModel::NoUpdate);
  --code_changes_;
  // Fired even when the index is the same as before, since the items behind it are new.
  FireChanged();
}

// The index must be from 0 to count() - 1, here and in the other methods that take an item's index
// and use item(): outside that range it returns null.
std::string FileList::ItemName(int index) const {
  const QByteArray name = item(index)->data(kNameRole).toByteArray();
  return std::string(name.constData(), static_cast<size_t>(name.size()));
}

bool FileList::ItemSelected(int index) const { return item(index)->isSelected(); }

int FileList::SelectedCount() const {
  return static_cast<int>(selectionModel()->selectedRows().size());
}

int FileList::ItemIndex() const {
  // Like the caret of a multi-selection list: the first item until another is marked.
  if (count() == 0) return -1;
  // Rereading leaves no current row (-1), which is reported as 0 when there are items.
  return std::max(currentRow(), 0);
}

void FileList::SetItemIndex(int index) {
  ++code_changes_;
  setCurrentRow(index, QItemSelectionModel::NoUpdate);
  --code_changes_;
}

void FileList::SetItemSelected(int index, bool selected) {
  ++code_changes_;
  item(index)->setSelected(selected);
  --code_changes_;
}

void FileList::SetAllSelected(bool selected) {
  QItemSelectionModel* selection = selectionModel();
  {
    // Item by item, each change merges into the selection and repaints: quadratic
    // in the item count. One range with the model's signals held costs one update.
    const QSignalBlocker blocker(selection);
    if (selected && count() > 0) {
      selection->select(QItemSelection(model()->index(0, 0), model()->index(count() - 1, 0)),
                        QItemSelectionModel::ClearAndSelect);
    } else {
      selection->clearSelection();
    }
  }
  // The view hears nothing from the held signals and has to be told to repaint. For the same
  // reason neither clicked nor changed follows.
  viewport()->update();
}

void FileList::SelectNames(const std::vector<std::string>& names) {
  const std::set<std::string> wanted(names.begin(), names.end());
  QItemSelection chosen;
  for (int i = 0; i < count(); ++i) {
    // Names are matched byte for byte, and those not in the list are passed over.
    if (wanted.count(ItemName(i))) chosen.select(model()->index(i, 0), model()->index(i, 0));
  }
  QItemSelectionModel* selection = selectionModel();
  {
    const QSignalBlocker blocker(selection);
    // Select adds to what is already selected; it does not clear the rest.
    selection->select(chosen, QItemSelectionModel::Select);
  }
  viewport()->update();
}

// After a reread of a folder with files the last index is 0. Choosing row 0 then emits clicked
// alone; choosing row 2 emits changed as well.
void FileList::UserChangedSelection() {
  if (code_changes_ > 0) return;
  emit clicked();
  if (ItemIndex() != last_change_index_) FireChanged();
}

void FileList::FireChanged() {
  // Stored before the signal, so that a listener that causes another selection change does not set
  // off changed again for the same index.
  last_change_index_ = ItemIndex();
  emit changed();
}

void FileList::mousePressEvent(QMouseEvent* event) {
  // The context menu leaves the selection as it is.
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  QListWidget::mousePressEvent(event);
}

void FileList::mouseDoubleClickEvent(QMouseEvent* event) {
  QListWidget::mouseDoubleClickEvent(event);
  if (event->button() == Qt::LeftButton) emit doubleClicked();
}

FilterBox::FilterBox(QWidget* parent) : QComboBox(parent), run_(RunDirectly) {
  connect(this, &QComboBox::activated, this, [this](int index) {
    run_([&] {
      if (file_list_) file_list_->SetMask(EntryMask(index));
    });
  });
}

// Takes pairs of text and mask separated by "|". "Web|*.html|All|*" gives two entries; a last text
// without a mask is dropped, and an empty filter gives no entries.
void FilterBox::SetFilterText(const std::string& filter) {
  const QSignalBlocker blocker(this);
  clear();
  masks_.clear();
  size_t start = 0;
  std::vector<std::string> parts;
  while (start <= filter.size()) {
    size_t end = filter.find('|', start);
    if (end == std::string::npos) end = filter.size();
    parts.push_back(filter.substr(start, end - start));
    start = end + 1;
  }
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    addItem(Shown(parts[i]));
    masks_.push_back(parts[i + 1]);
  }
  // Adding the first item to an empty combo box makes it current; this undoes that, so that Mask
  // can tell that nothing was chosen.
  setCurrentIndex(-1);
}

void FilterBox::SetFilterIndex(int index) {
  const QSignalBlocker blocker(this);
  setCurrentIndex(index >= 0 && index < count() ? index : -1);
}

std::string FilterBox::Mask() {
  if (count() == 0) return "*.*";
  // With no entry chosen the last one is selected and shown, which is why this method is not
  // const. The file list is not told; the caller gets the mask.
  if (currentIndex() < 0) SetFilterIndex(count() - 1);
  return EntryMask(currentIndex());
}

std::string FilterBox::EntryMask(int index) const {
  if (index < 0 || index >= static_cast<int>(masks_.size())) return "*.*";
  return masks_[index];
}

bool DesktopTrash::MoveToTrash(const Folder& folder, const std::string& name) {
  // Qt keeps to the freedesktop rules: the home trash for the home's file system,
  // else a trash at the top of the file's own, else the home trash again; false
  // where none can be had. Qt 6.4 cannot make the home trash when the user's data
  // folder is missing, and then moves the file into "files" and "info" folders of
  // the process's current folder: the data folder is made first, and a file that
  // lands in no trash is moved back.
  QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
  const QString path = QFile::decodeName(QByteArray::fromStdString(JoinPath(folder.Path(), name)));
  QString in_trash;
  if (!QFile::moveToTrash(path, &in_trash)) return false;
  // A relative path means that the file went into the process's current folder and not into a
  // trash.
  if (QDir::isAbsolutePath(in_trash)) return true;
  QFile::rename(in_trash, path);
  return false;
}

}  // namespace knappwerk
