#include "app/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QWindow>
#include <algorithm>
#include <cstring>

#include "app/add_target_dialog.h"
#include "app/app_icon.h"
#include "app/dialog_buttons.h"
#include "app/display_options_menu.h"
#include "app/empty_grid_hint.h"
#include "app/event_watch.h"
#include "app/menu_texts.h"
#include "app/qt_text.h"
#include "app/results_model.h"
#include "app/results_view.h"
#include "app/translations.h"
#include "app/view_menu.h"
#include "monitor/sampler.h"

namespace tarvelin {

namespace {

constexpr int kGridFontPoints = 9;
// The context menu's top-left corner sits this far right of and below the cursor.
constexpr QPoint kContextMenuOffset(3, 3);

std::uint32_t MonotonicMs() {
    QElapsedTimer clock;
    clock.start();
    // The platform's millisecond counter, wrapping like a 32-bit tick count.
    return static_cast<std::uint32_t>(clock.msecsSinceReference());
}

}  // namespace

CloseChoice AskQtCloseQuestion(QWidget* owner) {
    QMessageBox question(QMessageBox::Question, QString::fromUtf8(kWindowCaption),
                         MainWindow::tr("目标或显示设置已更改，还没有保存。关闭前要保存设置吗？"),
                         QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, owner);
    question.setObjectName(QStringLiteral("UnsavedChangesQuestion"));
    // Qt's own captions for these buttons carry no mnemonic, in English or in Chinese.
    question.button(QMessageBox::Save)->setText(MainWindow::tr("保存(&S)"));
    question.button(QMessageBox::Discard)->setText(MainWindow::tr("不保存(&D)"));
    question.button(QMessageBox::Cancel)->setText(CancelCaption());
    question.setDefaultButton(QMessageBox::Save);
    question.setEscapeButton(QMessageBox::Cancel);
    switch (question.exec()) {
        case QMessageBox::Save:
            return CloseChoice::kSave;
        case QMessageBox::Discard:
            return CloseChoice::kDiscard;
        default:
            return CloseChoice::kCancel;
    }
}

bool ShowQtSaveFailure(QWidget* owner, const QString& text) {
    QMessageBox notice(QMessageBox::Warning, QString::fromUtf8(kWindowCaption), text,
                       QMessageBox::Retry | QMessageBox::Cancel, owner);
    notice.setObjectName(QStringLiteral("SaveFailedNotice"));
    notice.button(QMessageBox::Retry)->setText(MainWindow::tr("重试(&R)"));
    notice.button(QMessageBox::Cancel)->setText(CancelCaption());
    notice.setDefaultButton(QMessageBox::Retry);
    notice.setEscapeButton(QMessageBox::Cancel);
    return notice.exec() == QMessageBox::Retry;
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent),
      m_model(new ResultsModel(this)),
      m_sampling(m_targets, *m_model),
      m_events(new EventWatch(m_sampling, *m_model, EventRules{}, this)) {
    // A sizeable frame with minimize and close but no maximize button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromUtf8(kWindowCaption));
    setWindowIcon(AppIcon());
    BuildGrid();
    BuildMenus();
    connect(&m_sampling, &SamplingController::PeriodChanged, this, &MainWindow::ShowSamplingState);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    // The designed size is the outer one; the frame is known only once the platform window exists.
    create();
    // A window manager frames the window between showing it and its first exposure, without moving or
    // resizing the client area, so only the exposure tells that the frame is now known.
    windowHandle()->installEventFilter(this);
    SetOuterRect(QRect(0, 0, kMainWindowWidth, kMainWindowHeight));
    CentreOnScreen();
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildGrid() {
    m_view = new ResultsView(this);
    m_view->SetGridFont(DefaultGridFont());
    m_view->setModel(m_model);
    // The grid fills the client area at every size, so no part of it is ever cut off or left blank.
    setCentralWidget(m_view);
    m_emptyHint = new EmptyGridHint(*m_view, *m_model);
    connect(m_view->horizontalHeader(), &QHeaderView::sectionClicked, this, &MainWindow::OnHeaderClicked);
}

QAction* MainWindow::AddCommand(QMenu* menu, const char* caption, const char* shortcut, std::function<void()> command) {
    QAction* item = menu->addAction(UiText(caption));
    if (shortcut != nullptr) item->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
    connect(item, &QAction::triggered, this, std::move(command));
    return item;
}

void MainWindow::BuildMenus() {
    m_options = new DisplayOptionMenu(*m_view, this);
    QMenu* settings = menuBar()->addMenu(UiText(kSettingsMenuCaption));
    settings->setObjectName(QStringLiteral("SettingsMenu"));
    m_settingsMenu = settings;
    AddCommand(settings, kToggleSamplingCaption, kToggleSamplingShortcut, [this] { m_sampling.ToggleSampling(); });
    settings->addSeparator();
    AddCommand(settings, kAddTargetCaption, kAddTargetShortcut, [this] { AddTargetCommand(); });
    AddCommand(settings, kTextBackgroundCaption, kTextBackgroundShortcut, [this] { TextBackgroundCommand(); });
    AddCommand(settings, kBackgroundCaption, kBackgroundShortcut, [this] { BackgroundCommand(); });
    settings->addSeparator();
    QMenu* hotTracking = nullptr;
    for (const DisplayOptionInfo& info : kDisplayOptions) {
        const bool inSubmenu = info.option >= DisplayOption::kHot && info.option <= DisplayOption::kActivation;
        if (inSubmenu && hotTracking == nullptr) hotTracking = settings->addMenu(UiText(kHotTrackingMenuCaption));
        (inSubmenu ? hotTracking : settings)->addAction(m_options->Item(info.option));
    }
    settings->addSeparator();
    AddCommand(settings, kSaveSettingsCaption, kSaveSettingsShortcut, [this] { SaveSettingsCommand(); });
    // The Chinese caption "设置" is kept as it is, without a mnemonic; Alt+S opens the menu all the same, as
    // "&Settings" does in English.
    if (QKeySequence::mnemonic(settings->title()).isEmpty()) {
        auto* open = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_S), this);
        connect(open, &QShortcut::activated, this,
                [this, settings] { menuBar()->setActiveAction(settings->menuAction()); });
    }
    // "查看(&V)" beside "设置": statistics, colours, plot, export, copy
    auto* viewMenu = new ViewMenu(*this, *m_model, *m_view, m_sampling, m_targets, *m_events);
    viewMenu->SetSaveFailureTeller([this](const QString& text) { return TellSaveFailed(text); });
}

QFont MainWindow::DefaultGridFont() {
    const QStringList installed = QFontDatabase::families();
    for (const char* face : {"微软雅黑", "Microsoft YaHei"}) {
        if (installed.contains(QString::fromUtf8(face))) return QFont(QString::fromUtf8(face), kGridFontPoints);
    }
    // Otherwise the system's Chinese sans-serif face.
    const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    QString face = QStringLiteral("Noto Sans CJK SC");
    if (!chinese.contains(face)) {
        const auto sans = std::find_if(chinese.begin(), chinese.end(), [](const QString& family) {
            return family.contains(QStringLiteral("Sans")) && !family.contains(QStringLiteral("Mono"));
        });
        face = sans != chinese.end() ? *sans : (chinese.isEmpty() ? QFont().family() : chinese.first());
    }
    return QFont(face, kGridFontPoints);
}

void MainWindow::RunCreatedStep() {
    m_startTick = MonotonicMs();
    m_sampling.SetPeriod(kSampleIntervalMs);
    if (!m_restoreSettings) return;
    m_pendingColumns.emplace();
    m_restoreSettings();
    PendingColumns restored = std::move(*m_pendingColumns);
    m_pendingColumns.reset();
    AppendColumnsNow(std::move(restored.columns), restored.widths);
    if (restored.leftOut > 0) {
        ShowNotice(QStringLiteral("TargetsLeftOutNotice"),
                   TargetsLeftOutText(m_mostTargets + restored.leftOut, m_mostTargets));
    }
}

QString MainWindow::TooManyTargetsText(std::size_t most) {
    return tr("已有 %1 个目标，这是本程序最多探测的数目：请先删除一些目标，再添加新的。").arg(most);
}

QString MainWindow::TargetsLeftOutText(std::size_t inFile, std::size_t most) {
    return tr("设置文件中有 %1 个目标，超过了本程序最多探测的 %2 个：只载入了前 %2 个。此时保存设置只会保留这些目标；"
              "要保留其余的目标，请先复制一份设置文件。")
        .arg(inFile)
        .arg(most);
}

QString MainWindow::EchoUnavailableText(const EngineProblem& problem) {
    const QString reason = problem.error != 0 ? FromUtf8(std::strerror(problem.error)) : QString();
    switch (problem.kind) {
        case EngineProblem::Kind::NotPermitted:
            return tr("无法测量延迟：当前用户没有发送 ICMP 回显请求的权限。请用“sudo setcap cap_net_raw+ep %1”给程序"
                      "这一权限，或把用户所在的一个组加入 net.ipv4.ping_group_range（sysctl），然后重新启动程序。")
                .arg(FromUtf8(problem.program));
        case EngineProblem::Kind::SocketRefused:
            return tr("无法测量延迟：系统拒绝打开 ICMP 套接字（%1）。").arg(reason);
        case EngineProblem::Kind::StartFailed:
        case EngineProblem::Kind::None:
            break;
    }
    return tr("无法测量延迟：探测无法启动（%1）。").arg(reason);
}

void MainWindow::TellEchoUnavailable(const QString& reason) {
    ShowNotice(QStringLiteral("EchoUnavailableNotice"), reason);
}

void MainWindow::ShowNotice(const QString& objectName, const QString& text) {
    auto* notice =
        new QMessageBox(QMessageBox::Warning, QString::fromUtf8(kWindowCaption), text, QMessageBox::Ok, this);
    notice->setObjectName(objectName);
    notice->setWindowModality(Qt::NonModal);
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->show();
}

bool MainWindow::TellSaveFailed(const QString& text) {
    const bool retry = m_saveFailureRunner(this, text);
    activateWindow();
    return retry;
}

void MainWindow::ShowSamplingState(int periodMs) {
    setWindowTitle(periodMs == 0 ? tr("Tarvelin - 已暂停") : QString::fromUtf8(kWindowCaption));
}

QWidget* MainWindow::EmptyHint() const {
    return m_emptyHint;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!m_closingForGood && m_closeInstead && m_closeInstead()) {
        event->ignore();
        return;
    }
    if (!m_hasUnsavedChanges || !m_hasUnsavedChanges()) {
        QMainWindow::closeEvent(event);
        return;
    }
    const CloseChoice choice = m_closeQuestionRunner(this);
    // A save that fails keeps the window, and with it everything not yet saved.
    if (choice == CloseChoice::kDiscard || (choice == CloseChoice::kSave && SaveSettingsCommand())) {
        QMainWindow::closeEvent(event);
    } else {
        event->ignore();
        activateWindow();
    }
}

bool MainWindow::CloseForGood() {
    m_closingForGood = true;
    const bool closed = close();
    m_closingForGood = false;
    return closed;
}

void MainWindow::AddTargetCommand() {
    // Refused before the dialog, so that nobody types a target only to have it turned away.
    if (static_cast<std::size_t>(m_targets.TargetCount()) >= m_mostTargets) {
        ShowNotice(QStringLiteral("TooManyTargetsNotice"), TooManyTargetsText(m_mostTargets));
        return;
    }
    AddTargetDialog dialog(this, FrameMargins());
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // Without a window manager nobody hands the keyboard back once the dialog has gone.
    activateWindow();
    if (accepted) AddTarget(dialog.Title(), dialog.Address(), kTargetColumnWidth);
}

void MainWindow::AddTarget(const QString& title, const QString& address, int width) {
    if (static_cast<std::size_t>(m_targets.TargetCount()) >= m_mostTargets) {
        if (m_pendingColumns) {
            ++m_pendingColumns->leftOut;
        } else {
            ShowNotice(QStringLiteral("TooManyTargetsNotice"), TooManyTargetsText(m_mostTargets));
        }
        return;
    }
    const TargetId id = m_targets.AppendTarget(ToUtf8(title), ToUtf8(address));
    if (m_pendingColumns) {
        m_pendingColumns->columns.push_back({title, id});
        m_pendingColumns->widths.push_back(width);
        return;
    }
    AppendColumnsNow({{title, id}}, {width});
}

void MainWindow::AppendColumnsNow(std::vector<ResultsModel::NewColumn> columns, const std::vector<int>& widths) {
    const int first = m_model->columnCount();
    m_model->AppendColumns(columns);
    for (std::size_t i = 0; i < widths.size(); ++i) {
        const int column = first + static_cast<int>(i);
        const int width = std::max(0, widths[i]);
        // Each resize makes the header recount where every later section starts; most columns already
        // have the width they are given.
        if (m_view->columnWidth(column) != width) m_view->setColumnWidth(column, width);
    }
}

void MainWindow::DeleteTargetCommand() {
    const int column = m_clickedColumn;
    // The grid's delete and the lists' removal each test the range, so a stale column changes nothing.
    m_model->DeleteColumn(column);
    m_targets.RemoveTarget(column);
    m_clickedColumn = -1;
}

void MainWindow::TextBackgroundCommand() {
    const int colour = ChooseColour(m_view, m_colourDialogRunner);
    activateWindow();
    if (colour != kNoColour) m_view->SetTextBackgroundColour(colour);
}

void MainWindow::BackgroundCommand() {
    const int colour = ChooseColour(m_view, m_colourDialogRunner);
    activateWindow();
    if (colour != kNoColour) m_view->SetBackgroundColour(colour);
}

bool MainWindow::SaveSettingsCommand() {
    return m_saveSettings && m_saveSettings();
}

void MainWindow::OnHeaderClicked(int column) {
    if (column == 0) return;
    m_clickedColumn = column;
    QMenu menu(UiText(kContextMenuCaption), this);
    QAction* remove = menu.addAction(UiText(kDeleteTargetCaption));
    m_contextMenu = &menu;
    QAction* chosen = menu.exec(QCursor::pos() + kContextMenuOffset);
    m_contextMenu = nullptr;
    if (chosen == remove) DeleteTargetCommand();
}

QMargins MainWindow::FrameMargins() const {
    const QWindow* handle = windowHandle();
    return handle != nullptr ? handle->frameMargins() : QMargins();
}

QRect MainWindow::OuterRect() const {
    return frameGeometry();
}

void MainWindow::SetOuterRect(const QRect& rect) {
    m_requestedOuter = rect;
    ApplyRequestedOuterRect();
}

void MainWindow::ApplyRequestedOuterRect() {
    m_assumedFrame = FrameMargins();
    setGeometry(m_requestedOuter->marginsRemoved(m_assumedFrame));
}

void MainWindow::CorrectForLateFrame() {
    // A window manager draws the frame only once the window is shown, so a rectangle set before that was
    // applied with a guessed frame; apply it once more when the real frame turns out different. Without
    // this a saved window would come back a frame's size larger at every restart.
    if (!m_requestedOuter || !isVisible() || windowState() != Qt::WindowNoState) return;
    if (FrameMargins() == m_assumedFrame) return;
    ApplyRequestedOuterRect();
    m_requestedOuter.reset();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == windowHandle() && event->type() == QEvent::Expose) CorrectForLateFrame();
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    CorrectForLateFrame();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    CorrectForLateFrame();
}

void MainWindow::CentreOnScreen() {
    const QRect area = screen()->geometry();
    // A window larger than the screen would have its title bar above it when centred.
    const QSize outer = (m_requestedOuter ? m_requestedOuter->size() : frameGeometry().size()).boundedTo(area.size());
    SetOuterRect(QRect(
        QPoint(area.left() + (area.width() - outer.width()) / 2, area.top() + (area.height() - outer.height()) / 2),
        outer));
}

}  // namespace tarvelin
