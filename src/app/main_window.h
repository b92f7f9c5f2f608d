// The program's one long-lived window: the results grid filling its client area, the menu "设置" with
// every command, the target header's context menu, and the add, delete and colour commands; the title
// shows when sampling is paused; a close with unsaved changes asks first. The settings restore and save
// reach the grid, the sampling and the menus through the accessors. UI thread only.
#pragma once

#include <QMainWindow>
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/colour_choice.h"
#include "app/sampling_controller.h"
#include "monitor/probe_engine.h"
#include "monitor/targets.h"

class QAction;
class QMenu;

namespace tarvelin {

class DisplayOptionMenu;
class EmptyGridHint;
class EventWatch;
class ResultsModel;
class ResultsView;

inline constexpr int kMainWindowWidth = 570;  // outer rectangle, frame included
inline constexpr int kMainWindowHeight = 470;

// What the user chose when asked about unsaved changes on closing.
enum class CloseChoice { kSave, kDiscard, kCancel };
// Asks over owner whether to save before closing. The real one is a message box; tests put in their own.
using CloseQuestionRunner = std::function<CloseChoice(QWidget* owner)>;
// Shows over owner that a save failed, with text naming the file, the reason and what to do; true when the
// user wants to try again.
using SaveFailureRunner = std::function<bool(QWidget* owner, const QString& text)>;

CloseChoice AskQtCloseQuestion(QWidget* owner);
bool ShowQtSaveFailure(QWidget* owner, const QString& text);

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The created step, before the window is first shown: StartTick, sampling on, then the settings
    // restore (whatever SetRestoreSettings installed).
    void RunCreatedStep();
    void SetRestoreSettings(std::function<void()> restore) { m_restoreSettings = std::move(restore); }
    // save: true when the settings are stored (it tells the user itself when they are not).
    void SetSaveSettings(std::function<bool()> save) { m_saveSettings = std::move(save); }
    // unsaved: true while targets, options, colours or font differ from what was last saved or restored.
    void SetUnsavedChangesCheck(std::function<bool()> unsaved) { m_hasUnsavedChanges = std::move(unsaved); }
    void SetColourDialogRunner(ColourDialogRunner runner) { m_colourDialogRunner = std::move(runner); }
    void SetCloseQuestionRunner(CloseQuestionRunner runner) { m_closeQuestionRunner = std::move(runner); }
    void SetSaveFailureRunner(SaveFailureRunner runner) { m_saveFailureRunner = std::move(runner); }
    // Asked first when the window is closed (its close box, Esc): true when it has put the window away instead,
    // sampling going on (the tray icon's option), so that the window does not close. CloseForGood skips it.
    void SetCloseInstead(std::function<bool()> instead) { m_closeInstead = std::move(instead); }
    // Closes the window as its close box does when nothing is put away: the question about unsaved changes
    // first. True when the window closed.
    bool CloseForGood();
    // The most targets the window keeps: kMostTargets, fewer only for a test (a window of a hundred thousand
    // targets takes a minute to build under the sanitizers).
    std::size_t MostTargets() const { return m_mostTargets; }
    void SetMostTargetsForTest(std::size_t most) { m_mostTargets = most; }

    // Tells the user, once and without blocking, that echo requests cannot be sent, and how to allow them.
    void TellEchoUnavailable(const QString& reason);
    // The sentence that notice shows for a probe engine that could not open, in the interface's language.
    static QString EchoUnavailableText(const EngineProblem& problem);
    // Tells the user that a save failed (text says which file, why and what to do); true to try again.
    bool TellSaveFailed(const QString& text);

    // Commands of the menus.
    void AddTargetCommand();
    void TextBackgroundCommand();
    void BackgroundCommand();
    bool SaveSettingsCommand();  // false when nothing was saved
    void DeleteTargetCommand();  // works on ClickedColumn, whatever it holds

    // Appends the target and its column (a negative width counts as 0), keeping lists and columns in step;
    // during the restore of RunCreatedStep the columns of all restored targets come in one insertion.
    // Refused, with nothing changed, once the window holds MostTargets(): the user is told, by a notice at
    // once or, for a restore, one notice after it with the count that was left out.
    void AddTarget(const QString& title, const QString& address, int width);
    // The sentences of those notices, in the interface's language.
    static QString TooManyTargetsText(std::size_t most);
    static QString TargetsLeftOutText(std::size_t inFile, std::size_t most);

    // The outer rectangle, frame included, in screen pixels. The frame is known only once the window
    // system has drawn it, so a rectangle set earlier is applied again when the frame turns out different.
    QRect OuterRect() const;
    void SetOuterRect(const QRect& rect);
    void CentreOnScreen();

    std::uint32_t StartTick() const { return m_startTick; }
    int ClickedColumn() const { return m_clickedColumn; }
    ResultsView* View() const { return m_view; }
    ResultsModel* Model() const { return m_model; }
    SamplingController& Sampling() { return m_sampling; }
    // Outages, slow spells and the link going down, as the ticks show them.
    EventWatch& Events() { return *m_events; }
    const TargetList& Targets() const { return m_targets; }
    DisplayOptionMenu& Options() const { return *m_options; }
    // The menu "设置", whatever its caption reads in the interface's language; others add their items to it.
    QMenu* SettingsMenu() const { return m_settingsMenu; }
    QMenu* TargetContextMenu() const { return m_contextMenu; }  // while it is shown, else nullptr
    QWidget* EmptyHint() const;                                 // the grid's hint while there are no targets

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void BuildGrid();
    void BuildMenus();
    QAction* AddCommand(QMenu* menu, const char* caption, const char* shortcut, std::function<void()> command);
    void OnHeaderClicked(int column);
    void ShowSamplingState(int periodMs);
    QMargins FrameMargins() const;
    void ApplyRequestedOuterRect();
    void CorrectForLateFrame();
    void ShowNotice(const QString& objectName, const QString& text);
    static QFont DefaultGridFont();
    void AppendColumnsNow(std::vector<ResultsModel::NewColumn> columns, const std::vector<int>& widths);

    // Declared before the sampling controller, which reads it on every tick.
    TargetList m_targets;
    ResultsModel* m_model = nullptr;
    SamplingController m_sampling;
    EventWatch* m_events = nullptr;
    ResultsView* m_view = nullptr;
    EmptyGridHint* m_emptyHint = nullptr;
    DisplayOptionMenu* m_options = nullptr;
    QMenu* m_settingsMenu = nullptr;
    QMenu* m_contextMenu = nullptr;
    std::optional<QRect> m_requestedOuter;  // the outer rectangle last asked for, until the frame is known
    QMargins m_assumedFrame;
    std::uint32_t m_startTick = 0;
    int m_clickedColumn = 0;
    std::size_t m_mostTargets = kMostTargets;
    ColourDialogRunner m_colourDialogRunner = RunQtColourDialog;
    CloseQuestionRunner m_closeQuestionRunner = AskQtCloseQuestion;
    SaveFailureRunner m_saveFailureRunner = ShowQtSaveFailure;
    // The columns of targets restored so far, while a restore runs; they join the grid when it ends.
    struct PendingColumns {
        std::vector<ResultsModel::NewColumn> columns;
        std::vector<int> widths;
        std::size_t leftOut;  // targets beyond kMostTargets, not added (emplace() value-initialises it to 0)
    };
    std::optional<PendingColumns> m_pendingColumns;
    std::function<void()> m_restoreSettings;
    std::function<bool()> m_saveSettings;
    std::function<bool()> m_hasUnsavedChanges;
    std::function<bool()> m_closeInstead;
    bool m_closingForGood = false;
};

}  // namespace tarvelin
