/*
 * Drives the monitor's settings window through its real widgets, looked up by object name, from
 * inside the window's own modal loop. Run opens a showing and calls a test body within it; the
 * body clicks, edits through RunSteps scripts and ends with the closing checks. The fixture plays
 * the controller: on ApplyPressed it copies the working store into m_controllerStore and reloads
 * the window from it. Answerers for nested boxes and dialogs must exist before the click that
 * opens them, as that click returns only once they close. cleanup fails a test in which an
 * unexpected message box had to be closed.
 */
#include "KorMonitor/ui/BoundAgentWindow.h"
#include "KorMonitor/settings/SettingsStore.h"
#include "KorMonitor/ui/HelpKey.h"
#include "KorMonitor/ui/SettingsWindow.h"

#include "tests/support/BoundDialog.h"
#include "tests/support/FindChild.h"
#include "tests/support/FocusChain.h"
#include "tests/support/Mnemonics.h"
#include "tests/support/ModalBoxAnswerer.h"
#include "tests/support/SampleSearchSettings.h"
#include "tests/support/Strings.h"
#include "tests/support/MonitorTestMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace {

// These narrow literals hold Cyrillic text, so their uses convert them with QString::fromUtf8.
const char* const kQuestion = "Изменения в настройках не были применены. Закрыть диалог?";
// Three records in the form "address,port,name," separated by semicolons. The middle one has an
// empty name on purpose of the tests below: conflicts and edits of an unnamed entry are checked on
// it.
const char* const kStartAgents = "10.0.0.5,3185,Офис,;srv2.lan,3185,,;srv3.lan,4000,Склад,";
// What kStartAgents looks like in the table, name first. An unnamed entry shows its address as its
// name, hence srv2.lan twice in the second row.
const char* const kStartRows = "Офис|10.0.0.5|3185; srv2.lan|srv2.lan|3185; Склад|srv3.lan|4000";

// "Key=value" words over the defaults, e.g. "UsePassive=0 Interval=30".
SearchSettings Settings(const QString& words)
{
    // Starts from default-constructed settings, so a key that is not mentioned keeps its default
    // and an empty string gives the plain defaults.
    SearchSettings settings;
    for (const QString& word : words.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString key = word.section(QLatin1Char('='), 0, 0);
        // toUInt yields 0 for a missing or unreadable number. Ports are then narrowed to 16 bits,
        // so a data row has to stay within 65535: 70000 would arrive as 4464.
        const uint value = word.section(QLatin1Char('='), 1).toUInt();
        // The chain ends in qFatal, which aborts the program: a misspelt key in a data row cannot
        // pass silently as "defaults".
        if (key == QStringLiteral("UsePassive"))
            settings.UsePassive = value != 0;
        else if (key == QStringLiteral("PassivePort"))
            settings.PassivePort = quint16(value);
        else if (key == QStringLiteral("UseActive"))
            settings.UseActive = value != 0;
        else if (key == QStringLiteral("ActivePort"))
            settings.ActivePort = quint16(value);
        else if (key == QStringLiteral("UseDns"))
            settings.UseDns = value != 0;
        else if (key == QStringLiteral("Resolve"))
            settings.Resolve = value != 0;
        else if (key == QStringLiteral("Interval"))
            settings.Interval = value;
        else if (key == QStringLiteral("UpdateSelectedInterval"))
            settings.UpdateSelectedInterval = value;
        else if (key == QStringLiteral("UpdateUnselectedInterval"))
            settings.UpdateUnselectedInterval = value;
        else if (key == QStringLiteral("SendRecvTimeout"))
            settings.SendRecvTimeout = value;
        else
            qFatal("unknown setting %s", qPrintable(key));
    }
    return settings;
}

// Replaces both halves of the store: the search settings, written as for Settings(), and the bound
// list, written as in kStartAgents.
void Fill(SettingsStore* store, const QString& settings, const QString& agents)
{
    store->SetSearchSettings(Settings(settings));
    store->SetBoundAgents(BoundRecords(agents));
}

// Bound entries as the table shows them: "name|address|port" rows joined by "; ".
QString Rows(const QVector<CBoundAgentRecord>& records)
{
    // Uses the visible name, not the stored one, so that an unnamed entry gives the same text as
    // its table row. The format has to stay equal to that of TableRows, because editSequences
    // compares both with one expected string.
    return Joined(records, [](const CBoundAgentRecord& record) -> QString {
        return record.GetVisibleName() + QLatin1Char('|') + record.GetAddress() + QLatin1Char('|')
            + record.GetPortText();
    });
}

// Key presses go to the active window: the offscreen platform activates none by itself.
void Activate(QWidget* window)
{
    QApplication::setActiveWindow(window);
    // A failed QCOMPARE leaves only this helper. The failure is recorded, but the calling test
    // goes on with its next line.
    QCOMPARE(QApplication::activeWindow(), window);
}

// The bound table in the same form.
QString TableRows(SettingsWindow* window)
{
    // Reads the cells as displayed, so the result checks what the user sees; Rows gives the same
    // text for the records behind it.
    auto* table = Child<QTableWidget>(window, "m_agentsTable");
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        // A cell without an item becomes an empty string, so a half-filled row shows up in the
        // compared text instead of crashing the test.
        for (int column = 0; column < table->columnCount(); ++column)
            cells << (table->item(row, column) != nullptr ? table->item(row, column)->text() : QString());
        rows << cells.join(QLatin1Char('|'));
    }
    return rows.join(QStringLiteral("; "));
}

// Boxes shown over the settings window. A ModalBoxAnswerer that goes out of scope rejects every
// modal window still open, the settings window included: these are kept until it has closed.
class AnswerKeeper {
public:
    // Arms one more answerer, to be done before the action that opens the box. The returned
    // reference stays valid until Clear: the vector holds pointers, so its growth does not move
    // the answerers. CloseWithCancel relies on this when it holds two of them at once.
    ModalBoxAnswerer& Expect(QMessageBox::StandardButton answer)
    {
        m_answerers.push_back(std::make_unique<ModalBoxAnswerer>(answer));
        return *m_answerers.back();
    }
    // Called by cleanup after it has closed the window, and invalidates the references handed out
    // by Expect.
    void Clear() { m_answerers.clear(); }

private:
    std::vector<std::unique_ptr<ModalBoxAnswerer>> m_answerers;
};

// Closes a message box that no answerer has taken by its second look (a second apart), so that
// an unexpected box fails the test instead of blocking it; answerers look every few ms.
class StrayBoxCloser final : public QObject {
public:
    StrayBoxCloser()
    {
        // The timer also fires inside the nested event loops of modal windows, which is where a
        // forgotten box would otherwise hold up the test.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Only the same box seen at two looks in a row is closed. A box opened 1.3 s after the
            // start is noted at 2 s and rejected at 3 s; one that is gone by then is left alone.
            if (box != nullptr && box == m_candidate) {
                // The text is saved before the box is rejected, as the box may not outlive that
                // call; cleanup prints it as the failure message.
                m_closed << box->text();
                box->reject();
                box = nullptr;
            }
            // Null whenever the active modal widget is not a message box, so the settings window
            // and the bound-Manager dialog never become candidates, however long they stay open.
            m_candidate = box;
        });
        m_timer.start(1000);
    }
    QStringList Closed() const { return m_closed; }

private:
    QTimer m_timer;
    // Turns null when the box is destroyed between two looks, so a later box that happens to get
    // the same address is not taken for the earlier one.
    QPointer<QMessageBox> m_candidate;
    QStringList m_closed;
};

// Handles the next bound-Manager dialog: enters an entry and presses OK, presses OK on what the
// dialog was filled with, or cancels it. Anything left open after OK is cancelled.
class BoundDialogDriver final {
public:
    enum Mode { Enter, Keep, Cancel };

    // Has to be constructed before the click that opens the dialog, since the handler runs while
    // that click is still waiting. The entry is parsed here, once, and used in Enter mode only, so
    // Keep and Cancel may be given an empty string. With `warns`, pressing OK is expected to bring
    // up a warning box, which is answered with its OK button.
    BoundDialogDriver(Mode mode, const QString& entry, AnswerKeeper* keeper, bool warns = false)
        : m_answerer([this, mode, record = CBoundAgentRecord::FromString(entry), keeper, warns](QWidget* modal) {
            // Another kind of modal window is ignored and m_seen stays false, so the caller's
            // check of Seen() fails rather than the wrong window being filled in.
            auto* dialog = qobject_cast<BoundAgentWindow*>(modal);
            if (dialog == nullptr)
                return;
            m_seen = true;
            if (mode == Cancel) {
                QTest::mouseClick(Child<QPushButton>(dialog, "m_cancelButton"), Qt::LeftButton);
                return;
            }
            if (mode == Enter)
                FillBoundDialog(dialog, record.GetName(), record.GetAddress(), record.GetPort());
            // Armed before OK is pressed, because the warning opens inside AcceptBoundDialog. It
            // is owned by the keeper and not by this handler: an answerer destroyed here would
            // reject the bound-Manager dialog and the settings window along with it.
            ModalBoxAnswerer* warning = warns ? &keeper->Expect(QMessageBox::Ok) : nullptr;
            AcceptBoundDialog(dialog);
            if (warning != nullptr)
                m_warning = warning->Text();
            // An OK refused with a warning leaves the dialog visible, so it does not count as
            // accepted even though the button was pressed.
            m_accepted = !dialog->isVisible() && dialog->result() == QDialog::Accepted;
        })
    {
    }

    bool Seen() const { return m_seen; }
    // False for a cancelled dialog, for a refused entry and when no dialog came at all; Seen()
    // tells the last case from the other two.
    bool Accepted() const { return m_accepted; }
    // Empty unless the driver was created with `warns` and the handler got as far as pressing OK.
    QString Warning() const { return m_warning; }

private:
    bool m_seen = false;
    bool m_accepted = false;
    QString m_warning;
    // Declared last: it may call back into the members above until it goes.
    ModalBoxAnswerer m_answerer;
};

} // namespace

// Qt Test runs the private slots in the order declared. A slot whose name ends in _data supplies
// the rows for its namesake, and init and cleanup are called around every row, so no window state
// passes from one row to the next.
class TestSettingsWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layoutAndNames();
    void toolTips_data();
    void toolTips();
    void focusOrder();
    void showFillsTheControls_data();
    void showFillsTheControls();
    void editSequences_data();
    void editSequences();
    void defaultsResetEverySearchSetting();
    void applyOnlyWhenChanged();
    void okAppliesAndCloses_data();
    void okAppliesAndCloses();
    void everyWayOfClosing_data();
    void everyWayOfClosing();
    void conflictsAreCheckedAgainstTheWorkingList();
    void eachShowingStartsFromTheGivenStore();
    void boundListFromTheKeyboard();
    void mnemonicsReachTheirControls();
    void helpKeyOpensTheSettingsTopic();
    void passivePortTakenIsNoted();

private:
    /// Shows the window with `store`; `body` runs inside its modal loop. The window is then
    /// closed without a question if it is still open. False if `body` never ran.
    bool Run(const SettingsStore& store, bool startWithBound, const std::function<void()>& body);
    void RunSteps(const QString& steps);
    /// Cancel and check the question: none when unchanged; when changed, "Нет" keeps the
    /// window open and "Да" closes it.
    void CloseWithCancel(bool asks);
    // Reads the button afresh at each call. It is the visible sign of whether the working settings
    // differ from those last shown or applied.
    bool ApplyEnabled() const { return Child<QPushButton>(m_window.get(), "m_applyButton")->isEnabled(); }
    bool DefaultsEnabled() const { return Child<QPushButton>(m_window.get(), "m_defaultsButton")->isEnabled(); }

    // Also the Qt parent of m_window, which thus has two owners: the window must be destroyed
    // first. If the parent went first, it would delete the window and leave m_window pointing at
    // freed memory. The order of these two members ensures this at destruction; init and cleanup
    // do it by hand.
    std::unique_ptr<QWidget> m_parent;
    std::unique_ptr<SettingsWindow> m_window;
    // Plays the controller: takes the working store when applied and reloads the window.
    SettingsStore m_controllerStore;
    AnswerKeeper m_answers;
    // Made anew by init, so the boxes it lists belong to the current row alone.
    std::unique_ptr<StrayBoxCloser> m_strays;
};

void TestSettingsWindow::init()
{
    // Before m_parent is replaced: assigning a new parent destroys the old one, which would delete
    // a window still held here. After a normal cleanup the pointer is already null and this does
    // nothing.
    m_window.reset();
    m_parent = std::make_unique<QWidget>();
    m_window = std::make_unique<SettingsWindow>(m_parent.get());
    m_strays = std::make_unique<StrayBoxCloser>();
    // Runs synchronously within the click on Apply, so tests can look at m_controllerStore right
    // after it. The reload makes the applied settings the new basis for comparison; without it
    // Apply would stay enabled and Cancel would still ask. The connection goes with the window, so
    // each init connects just once.
    connect(m_window.get(), &SettingsWindow::ApplyPressed, this, [this] {
        m_controllerStore.AssignFrom(m_window->GetStore());
        m_window->Reload(m_controllerStore);
    });
}

void TestSettingsWindow::cleanup()
{
    // done() closes without the question about unsaved changes, which close() would ask, and
    // nobody would be left to answer it.
    if (m_window->isVisible())
        m_window->done(QDialog::Rejected);
    m_answers.Clear();
    // Copied out before the closer is destroyed, as the check comes only at the end.
    const QStringList strays = m_strays->Closed();
    m_strays.reset();
    m_window.reset();
    m_parent.reset();
    // Last, because a failing QVERIFY2 returns at once and would skip whatever teardown came after
    // it.
    QVERIFY2(strays.isEmpty(), qPrintable(strays.join(QLatin1Char('\n'))));
}

// Show blocks until the window closes, so the checks have to be planted beforehand: the store is
// copied, the timer is queued, Show enters its loop, the timer fires, `body` runs, the guard
// closes the window, Show returns.
bool TestSettingsWindow::Run(const SettingsStore& store, bool startWithBound, const std::function<void()>& body)
{
    // The controller starts out with the very settings that are shown, so pressing OK without a
    // change must leave both stores equal.
    m_controllerStore.AssignFrom(store);
    bool ran = false;
    // A zero timer fires as soon as the modal loop handles events. Capturing locals by reference
    // is fine here because Show is still on the stack when the lambda runs.
    QTimer::singleShot(0, m_window.get(), [&] {
        ran = true;
        // A guard, not a plain call after body(): a failing check returns early from `body`, and
        // an open window would then keep Show from returning.
        const auto closer = qScopeGuard([this] {
            if (m_window->isVisible())
                m_window->done(QDialog::Rejected);
        });
        body();
    });
    m_window->Show(store, startWithBound);
    // Still false when Show came back without running its event loop. Callers wrap Run in QVERIFY,
    // since otherwise a test whose checks were all skipped would pass.
    return ran;
}

void TestSettingsWindow::RunSteps(const QString& steps)
{
    SettingsWindow* window = m_window.get();
    auto* table = Child<QTableWidget>(window, "m_agentsTable");
    // An empty script has no steps and leaves the window as it was shown.
    for (const QString& step : steps.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList words = step.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // value() gives an empty string for a word that is not there, so steps without an
        // argument, such as "dns", need no special case.
        const QString verb = words.value(0);
        const QString argument = words.value(1);
        if (verb == QStringLiteral("passive")) {
            // click() toggles, so giving the same step twice returns to the start. It also does
            // nothing on a disabled button, which holds for the "apply" and "defaults" steps
            // below.
            Child<QCheckBox>(window, "m_passiveSearchCheck")->click();
        } else if (verb == QStringLiteral("active")) {
            Child<QCheckBox>(window, "m_activeSearchCheck")->click();
        } else if (verb == QStringLiteral("dns")) {
            Child<QCheckBox>(window, "m_dnsSearchCheck")->click();
        } else if (verb == QStringLiteral("resolve")) {
            Child<QCheckBox>(window, "m_resolveNamesCheck")->click();
        } else if (verb == QStringLiteral("passivePort")) {
            // setValue works on a disabled spin box too; the rows that change a port while its
            // search is off depend on that. It keeps the value within the box's range of 1 to
            // 65535.
            Child<QSpinBox>(window, "m_passiveSearchPort")->setValue(argument.toInt());
        } else if (verb == QStringLiteral("activePort")) {
            Child<QSpinBox>(window, "m_activeSearchPort")->setValue(argument.toInt());
        } else if (verb == QStringLiteral("passiveText")) {
            // Hands raw text directly to the slot. Typed into the spin box, text such as "0" or
            // "12a" would be held back by the box and never reach the code under test.
            window->OnPassivePortChanged(argument);
        } else if (verb == QStringLiteral("activeText")) {
            window->OnActivePortChanged(argument);
        } else if (verb == QStringLiteral("defaults")) {
            Child<QPushButton>(window, "m_defaultsButton")->click();
        } else if (verb == QStringLiteral("apply")) {
            Child<QPushButton>(window, "m_applyButton")->click();
        } else if (verb == QStringLiteral("tab")) {
            Child<QTabWidget>(window, "m_tabWidget")->setCurrentIndex(argument.toInt());
        } else if (verb == QStringLiteral("add") || verb == QStringLiteral("addCancel")) {
            const bool cancel = verb == QStringLiteral("addCancel");
            // Lives until the end of this branch, past the click that waits for the dialog. In
            // Cancel mode the missing argument does not matter.
            BoundDialogDriver driver(
                cancel ? BoundDialogDriver::Cancel : BoundDialogDriver::Enter, argument, &m_answers);
            Child<QPushButton>(window, "m_addAgentButton")->click();
            QVERIFY2(driver.Seen(), qPrintable(step));
            // One comparison for both verbs: "add" must be accepted and "addCancel" must not.
            QVERIFY2(driver.Accepted() != cancel, qPrintable(step));
        } else if (verb == QStringLiteral("delete")) {
            // Selecting comes first: with no row selected the delete button is disabled and the
            // click would have no effect.
            table->selectRow(argument.toInt());
            Child<QPushButton>(window, "m_deleteAgentButton")->click();
        } else if (verb == QStringLiteral("edit") || verb == QStringLiteral("editKeep")
            || verb == QStringLiteral("editCancel")) {
            // "edit" takes a row and an entry, as in "edit 1 srv9.lan,3185,,"; "editKeep" and
            // "editCancel" take only the row, which leaves words.value(2) empty.
            const BoundDialogDriver::Mode mode = verb == QStringLiteral("edit")
                ? BoundDialogDriver::Enter
                : (verb == QStringLiteral("editKeep") ? BoundDialogDriver::Keep : BoundDialogDriver::Cancel);
            BoundDialogDriver driver(mode, words.value(2), &m_answers);
            table->selectRow(argument.toInt());
            Child<QPushButton>(window, "m_editAgentButton")->click();
            QVERIFY2(driver.Seen(), qPrintable(step));
            QVERIFY2(driver.Accepted() == (mode != BoundDialogDriver::Cancel), qPrintable(step));
        } else {
            // Aborts, so that a misspelt verb in a data row cannot be mistaken for a step that
            // changes nothing.
            qFatal("unknown step %s", qPrintable(step));
        }
    }
}

// Needs the window open. When every check passes, it leaves the window closed in both cases, so it
// belongs at the end of a body.
void TestSettingsWindow::CloseWithCancel(bool asks)
{
    auto* cancel = Child<QPushButton>(m_window.get(), "m_cancelButton");
    // No answerer is armed here. Should a question come after all, StrayBoxCloser rejects it and
    // cleanup reports its text, so the test fails instead of hanging.
    if (!asks) {
        QTest::mouseClick(cancel, Qt::LeftButton);
        QVERIFY2(!m_window->isVisible(), "unchanged, yet not closed at once");
        return;
    }
    // Armed before the click, because mouseClick returns only after the question has been
    // answered.
    ModalBoxAnswerer& no = m_answers.Expect(QMessageBox::No);
    QTest::mouseClick(cancel, Qt::LeftButton);
    QVERIFY2(no.Seen(), "changed, yet closed without a question");
    QCOMPARE(no.Title(), QStringLiteral("Монитор защиты Korvan"));
    QCOMPARE(no.Text(), QString::fromUtf8(kQuestion));
    QCOMPARE(no.Icon(), QMessageBox::Question);
    QStringList buttons = no.ButtonTexts();
    // The order of buttons in a message box depends on the platform, so they are sorted before the
    // comparison; "Да" sorts before "Нет".
    buttons.sort();
    QCOMPARE(buttons, Strings({"Да", "Нет"}));
    QVERIFY(no.Answered());
    // "Нет" has to leave the window usable, as the same button is pressed again below.
    QVERIFY2(m_window->isVisible(), "closed in spite of \"Нет\"");

    // The second round shows that the question is asked anew after a refusal and that the changes
    // were not dropped by it.
    ModalBoxAnswerer& yes = m_answers.Expect(QMessageBox::Yes);
    QTest::mouseClick(cancel, Qt::LeftButton);
    QVERIFY(yes.Seen());
    QVERIFY(yes.Answered());
    QVERIFY2(!m_window->isVisible(), "still open after \"Да\"");
}

void TestSettingsWindow::layoutAndNames()
{
    SettingsWindow* window = m_window.get();
    QCOMPARE(window->objectName(), QStringLiteral("SettingsWindow"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Настройка Монитора защиты Korvan"));
    QCOMPARE(window->parentWidget(), m_parent.get());
    QVERIFY(window->isModal());
    // Only a title and a close button are wanted: the context help, minimize and maximize hints
    // must all be absent.
    const Qt::WindowFlags flags = window->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));

    auto* tabs = Child<QTabWidget>(window, "m_tabWidget");
    QCOMPARE(tabs->count(), 2);
    // Texts are compared without their mnemonic marks, so a different letter can be chosen without
    // touching these strings. Whether the letters clash is checked separately further down.
    QCOMPARE(WithoutMnemonic(tabs->tabText(0)), QStringLiteral("Мониторинг"));
    QCOMPARE(WithoutMnemonic(tabs->tabText(1)), QStringLiteral("Закреплённые Менеджеры"));
    // Found by type alone, without a name; the title check that follows confirms it is the search
    // group.
    auto* group = window->findChild<QGroupBox*>();
    QVERIFY(group != nullptr);
    QCOMPARE(group->title(), QStringLiteral("Поиск Менеджеров"));
    const QStringList checks = Strings({"m_passiveSearchCheck", "m_activeSearchCheck", "m_dnsSearchCheck"});
    const QStringList checkTexts
        = Strings({"Пассивный широковещательный поиск", "Активный широковещательный поиск", "DNS-поиск"});
    for (int i = 0; i < checks.size(); ++i) {
        // Searched for in the group and not in the whole window, which proves that the three
        // search check boxes lie inside it. The name-resolving check box is required to lie
        // outside.
        auto* check = group->findChild<QCheckBox*>(checks.at(i));
        QVERIFY2(check != nullptr, qPrintable(checks.at(i)));
        QCOMPARE(WithoutMnemonic(check->text()), checkTexts.at(i));
    }
    auto* resolve = Child<QCheckBox>(window, "m_resolveNamesCheck");
    QCOMPARE(WithoutMnemonic(resolve->text()), QStringLiteral("Разрешать имена клиентов"));
    QVERIFY(!group->isAncestorOf(resolve));
    for (const char* name : {"m_passiveSearchPortLabel", "m_activeSearchPortLabel"})
        QCOMPARE(WithoutMnemonic(Child<QLabel>(group, name)->text()), QStringLiteral("Порт:"));
    // The buddy is the control that receives the focus when the label's Alt letter is pressed;
    // mnemonicsReachTheirControls depends on these two links.
    QCOMPARE(Child<QLabel>(group, "m_passiveSearchPortLabel")->buddy(), Child<QSpinBox>(group, "m_passiveSearchPort"));
    QCOMPARE(Child<QLabel>(group, "m_activeSearchPortLabel")->buddy(), Child<QSpinBox>(group, "m_activeSearchPort"));
    // On failure the message lists the window's mnemonics, so the clashing letter can be read from
    // the test output.
    QVERIFY2(MnemonicClashes(window).isEmpty(), qPrintable(MnemonicsOf(window).join(QStringLiteral("; "))));
    for (const char* name : {"m_passiveSearchPort", "m_activeSearchPort"}) {
        auto* spin = Child<QSpinBox>(group, name);
        // The range leaves out 0, which fits the slots treating the text "0" as no port at all.
        QCOMPARE(spin->minimum(), 1);
        QCOMPARE(spin->maximum(), 65535);
        QCOMPARE(spin->buttonSymbols(), QAbstractSpinBox::NoButtons);
        // Masked to both axes and compared as a whole, so an additional or missing flag on either
        // axis fails.
        QCOMPARE(int(spin->alignment() & (Qt::AlignHorizontal_Mask | Qt::AlignVertical_Mask)),
            int(Qt::AlignRight | Qt::AlignVCenter));
    }
    QVERIFY(Child<QSpinBox>(group, "m_passiveSearchPort")->minimumWidth() >= 45);

    auto* table = Child<QTableWidget>(window, "m_agentsTable");
    QCOMPARE(table->columnCount(), 3);
    QStringList headers;
    for (int column = 0; column < table->columnCount(); ++column)
        headers << table->horizontalHeaderItem(column)->text();
    QCOMPARE(headers, Strings({"Отображаемое имя", "Имя/IP-адрес", "Порт"}));
    // Cells cannot be edited in place: changes go through the bound-Manager dialog, where names
    // are checked for conflicts.
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    // Edit and Delete act on one entry, so only a single whole row can be selected.
    QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table->horizontalHeader()->minimumSectionSize(), 20);
    QCOMPARE(table->horizontalHeader()->defaultSectionSize(), 120);
    QVERIFY(!table->horizontalHeader()->highlightSections());
    QVERIFY(table->horizontalHeader()->stretchLastSection());
    QVERIFY(table->verticalHeader()->isHidden());

    const char* const agentButtons[] = {"m_addAgentButton", "m_editAgentButton", "m_deleteAgentButton"};
    const QStringList agentTexts = Strings({"Добавить", "Изменить", "Удалить"});
    const char* const bottomButtons[] = {"m_defaultsButton", "m_okButton", "m_cancelButton", "m_applyButton"};
    const QStringList bottomTexts = Strings({"По умолчанию", "Ок", "Отмена", "Применить"});
    for (int i = 0; i < 3; ++i)
        QCOMPARE(WithoutMnemonic(Child<QPushButton>(window, agentButtons[i])->text()), agentTexts.at(i));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(WithoutMnemonic(Child<QPushButton>(window, bottomButtons[i])->text()), bottomTexts.at(i));

    // Before the first showing the size is exactly the designed one. During the showing it may
    // have grown to the minimum size hint, each dimension on its own: a hint of 500x300 would give
    // 500x310.
    QCOMPARE(window->size(), QSize(434, 310));
    SettingsStore store;
    QVERIFY(Run(store, true, [&] {
        // Larger only where the platform's font needs more room (the offscreen one does).
        QCOMPARE(window->size(), QSize(434, 310).expandedTo(window->minimumSizeHint()));
        // The last column is left out, since it stretches to the remaining width and has no fixed
        // size to check.
        for (int column = 0; column + 1 < table->columnCount(); ++column)
            QVERIFY(table->horizontalHeader()->sectionSize(column) >= 120);
        // Agent buttons right-aligned below the table, in this order.
        int x = table->x() + 20; // a gap at their left
        // `x` holds the left edge of the previous button, so each must start further right than
        // the one before, and the first more than 20 pixels in from the table's edge. x() and y()
        // are relative to the parent widget: these comparisons hold only while the table and the
        // buttons share one parent.
        for (const char* name : agentButtons) {
            auto* button = Child<QPushButton>(window, name);
            QVERIFY2(button->x() > x, name);
            // y + height - 1 is the table's lowest pixel row, so the button has to begin beneath
            // it.
            QVERIFY(button->y() > table->y() + table->height() - 1);
            x = button->x();
        }
        auto* last = Child<QPushButton>(window, "m_deleteAgentButton");
        // Two pixels of slack at the right edge: for a table at x 10 and 400 wide, the button must
        // reach at least 408.
        QVERIFY(last->x() + last->width() >= table->x() + table->width() - 2);
        // Defaults at the left, a gap, then OK, Cancel, Apply.
        auto* defaults = Child<QPushButton>(window, "m_defaultsButton");
        auto* ok = Child<QPushButton>(window, "m_okButton");
        // Measured from the right edge of Defaults to the left edge of OK, so it checks the empty
        // space between them and not just their order.
        QVERIFY(ok->x() - (defaults->x() + defaults->width()) > 40);
        QVERIFY(ok->x() < Child<QPushButton>(window, "m_cancelButton")->x());
        QVERIFY(Child<QPushButton>(window, "m_cancelButton")->x() < Child<QPushButton>(window, "m_applyButton")->x());
        // Defaults lies below the tab widget as a whole, so it stays visible on both tabs; that is
        // why it has to be disabled on the bound tab.
        QVERIFY(defaults->y() > tabs->y() + tabs->height() - 1);
    }));
}

void TestSettingsWindow::toolTips_data()
{
    // clang-format off
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("tip");
    // Kept in a variable because the spin box and its label must show the same text; one row
    // checks each of them.
    const QString passivePort = QStringLiteral(
        "Номер UDP-порта для пассивного поиска. При пассивном поиске Монитор ожидает широковещательные датаграммы от "
        "Менеджеров с включённым мониторингом. Должен совпадать с портом мониторинга в настройках Менеджера.");
    const QString activePort = QStringLiteral(
        "Номер UDP-порта для активного поиска. При активном поиске Монитор рассылает датаграммы, аналогично "
        "широковещательному поиску Менеджера защищёнными приложениями. Должен совпадать с портом широковещательного "
        "поиска в настройках Менеджера.");
    QTest::newRow("passive check") << "m_passiveSearchCheck"
                                   << "Включить/выключить пассивный поиск. При пассивном поиске Монитор ожидает "
                                      "широковещательные датаграммы от Менеджеров с включённым мониторингом.";
    QTest::newRow("passive port") << "m_passiveSearchPort" << passivePort;
    QTest::newRow("passive port label") << "m_passiveSearchPortLabel" << passivePort;
    QTest::newRow("active check") << "m_activeSearchCheck"
                                  << "Включить/выключить активный поиск. При активном поиске Монитор рассылает "
                                     "датаграммы, аналогично широковещательному поиску Менеджера защищёнными "
                                     "приложениями.";
    QTest::newRow("active port") << "m_activeSearchPort" << activePort;
    QTest::newRow("active port label") << "m_activeSearchPortLabel" << activePort;
    QTest::newRow("dns check") << "m_dnsSearchCheck"
                               << "Включить/выключить DNS-поиск. При DNS-поиске Монитор ищет Менеджеры по DNS-записям "
                                  "KorMan типа SRV.";
    QTest::newRow("resolve check") << "m_resolveNamesCheck"
                                   << "Включить/выключить разрешение имён клиентов. Когда опция выключена, "
                                      "отображаются IP-адреса компьютеров, получивших лицензии у Менеджера. Иначе "
                                      "Монитор пробует разрешить доменные имена клиентских компьютеров.";
    QTest::newRow("add") << "m_addAgentButton"
                         << "Добавить закреплённый Менеджер путём задания его адреса и порта вручную.";
    QTest::newRow("edit") << "m_editAgentButton"
                          << "Изменить данные выбранного в списке закреплённого Менеджера (отображаемое имя, адрес, "
                             "порт).";
    QTest::newRow("delete") << "m_deleteAgentButton" << "Удалить выбранный закреплённый Менеджер из списка.";
    QTest::newRow("defaults") << "m_defaultsButton" << "Сбросить настройки в значения по умолчанию.";
    QTest::newRow("ok") << "m_okButton" << "Применить изменения и закрыть диалог.";
    QTest::newRow("cancel") << "m_cancelButton" << "Закрыть диалог без применения изменений.";
    QTest::newRow("apply") << "m_applyButton" << "Применить изменения.";
    // clang-format on
}

void TestSettingsWindow::toolTips()
{
    QFETCH(QString, widget);
    QFETCH(QString, tip);
    // Looked up as a plain QWidget, because the rows name check boxes, spin boxes, labels and
    // buttons alike.
    auto* child = m_window->findChild<QWidget*>(widget);
    QVERIFY(child != nullptr);
    QCOMPARE(child->toolTip(), tip);
}

void TestSettingsWindow::focusOrder()
{
    // Not the order seen on screen: the edit button comes before the add button, and the table
    // stands between add and delete. The list covers controls of both tabs, whichever is open.
    const QStringList expected = Strings({"m_tabWidget", "m_passiveSearchCheck", "m_passiveSearchPort",
        "m_activeSearchCheck", "m_activeSearchPort", "m_dnsSearchCheck", "m_resolveNamesCheck", "m_editAgentButton",
        "m_addAgentButton", "m_agentsTable", "m_deleteAgentButton"});
    auto* tabs = Child<QTabWidget>(m_window.get(), "m_tabWidget");
    // The tab widget hands its focus to its tab bar.
    QWidget* start = tabs->focusProxy() != nullptr ? tabs->focusProxy() : tabs;
    QCOMPARE(FocusOrder(start, expected, QStringLiteral("m_tabWidget")), expected);
}

void TestSettingsWindow::showFillsTheControls_data()
{
    // clang-format off
    QTest::addColumn<QString>("settings");
    QTest::addColumn<bool>("startWithBound");
    QTest::addColumn<QString>("checks"); // passive, active, DNS, resolve as 0/1
    QTest::addColumn<int>("passivePort");
    QTest::addColumn<int>("activePort");

    // Empty text means untouched defaults: all four options on, ports 22222 and 5555. The other
    // rows show that a port is displayed even when its search is off, as with 3000 in "passive
    // off".
    QTest::newRow("defaults") << "" << false << "1111" << 22222 << 5555;
    QTest::newRow("passive off") << "UsePassive=0 PassivePort=3000" << false << "0111" << 3000 << 5555;
    QTest::newRow("active off") << "UseActive=0 ActivePort=4000" << true << "1011" << 22222 << 4000;
    QTest::newRow("dns and resolve off") << "UseDns=0 Resolve=0" << true << "1100" << 22222 << 5555;
    // clang-format on
}

void TestSettingsWindow::showFillsTheControls()
{
    QFETCH(QString, settings);
    QFETCH(bool, startWithBound);
    QFETCH(QString, checks);
    QFETCH(int, passivePort);
    QFETCH(int, activePort);
    SettingsStore store;
    Fill(&store, settings, QString::fromUtf8(kStartAgents));
    SettingsWindow* window = m_window.get();
    // Every check runs within the showing, since the state of interest is the one right after Show
    // has filled the controls.
    QVERIFY(Run(store, startWithBound, [&] {
        QVERIFY(window->isVisible());
        QVERIFY(window->isModal());
        QCOMPARE(Child<QTabWidget>(window, "m_tabWidget")->currentIndex(), startWithBound ? 1 : 0);
        // The flags are read by position: in "0111" only the first, passive search, is off.
        const bool passive = checks.at(0) == QLatin1Char('1');
        const bool active = checks.at(1) == QLatin1Char('1');
        QCOMPARE(Child<QCheckBox>(window, "m_passiveSearchCheck")->isChecked(), passive);
        QCOMPARE(Child<QCheckBox>(window, "m_activeSearchCheck")->isChecked(), active);
        QCOMPARE(Child<QCheckBox>(window, "m_dnsSearchCheck")->isChecked(), checks.at(2) == QLatin1Char('1'));
        QCOMPARE(Child<QCheckBox>(window, "m_resolveNamesCheck")->isChecked(), checks.at(3) == QLatin1Char('1'));
        QCOMPARE(Child<QSpinBox>(window, "m_passiveSearchPort")->value(), passivePort);
        QCOMPARE(Child<QSpinBox>(window, "m_activeSearchPort")->value(), activePort);
        // A port and its label are enabled exactly when the check box of their search is on.
        QCOMPARE(Child<QSpinBox>(window, "m_passiveSearchPort")->isEnabled(), passive);
        QCOMPARE(Child<QLabel>(window, "m_passiveSearchPortLabel")->isEnabled(), passive);
        QCOMPARE(Child<QSpinBox>(window, "m_activeSearchPort")->isEnabled(), active);
        QCOMPARE(Child<QLabel>(window, "m_activeSearchPortLabel")->isEnabled(), active);
        // The bound list must be filled whichever tab is opened first, so this is compared in the
        // rows for both tabs.
        QCOMPARE(TableRows(window), QString::fromUtf8(kStartRows));
        // Nothing is selected after showing, so there is no entry for Edit and Delete to act on.
        QVERIFY(!Child<QPushButton>(window, "m_editAgentButton")->isEnabled());
        QVERIFY(!Child<QPushButton>(window, "m_deleteAgentButton")->isEnabled());
        // Filling the controls changes their values, and that must not be taken for an edit by the
        // user.
        QVERIFY(!ApplyEnabled());
        // Toggling a check box switches its port on and off.
        Child<QCheckBox>(window, "m_passiveSearchCheck")->click();
        QCOMPARE(Child<QSpinBox>(window, "m_passiveSearchPort")->isEnabled(), !passive);
        QCOMPARE(Child<QLabel>(window, "m_passiveSearchPortLabel")->isEnabled(), !passive);
        // The body ends with unsaved changes. That raises no question, because Run closes the
        // window with done().
        Child<QCheckBox>(window, "m_activeSearchCheck")->click();
        QCOMPARE(Child<QSpinBox>(window, "m_activeSearchPort")->isEnabled(), !active);
        QCOMPARE(Child<QLabel>(window, "m_activeSearchPortLabel")->isEnabled(), !active);
    }));
}

// Each row is one editing session: what is shown, what is done, and then the state of the buttons,
// the table and the closing question. `apply` and `asks` agree in every row, as both express that
// the working settings differ from the ones shown or applied last; `defaults` compares with the
// default settings instead.
void TestSettingsWindow::editSequences_data()
{
    // clang-format off
    QTest::addColumn<QString>("settings");   // the store shown, over the defaults
    QTest::addColumn<bool>("startWithBound");
    QTest::addColumn<QString>("steps");      // see RunSteps
    QTest::addColumn<bool>("apply");         // "Применить" enabled afterwards
    QTest::addColumn<bool>("defaults");      // "По умолчанию" enabled afterwards
    QTest::addColumn<bool>("rowButtons");    // "Изменить" and "Удалить" enabled afterwards
    QTest::addColumn<QString>("rows");       // the bound table afterwards; "=" for unchanged
    QTest::addColumn<bool>("asks");          // "Отмена" asks before closing

    const char* same = "=";
    QTest::newRow("nothing changed") << "" << false << "" << false << false << false << same << false;
    QTest::newRow("nothing changed, settings not the defaults")
        << "UseDns=0" << false << "" << false << true << false << same << false;
    // The Defaults button looks only at what this window can edit. Intervals that differ do not
    // enable it, although pressing it resets them too, as defaultsResetEverySearchSetting shows.
    QTest::newRow("intervals alone are no difference from the defaults")
        << "Interval=30 SendRecvTimeout=20" << false << "" << false << false << false << same << false;
    QTest::newRow("DNS toggled") << "" << false << "dns" << true << true << false << same << true;
    QTest::newRow("DNS toggled back") << "" << false << "dns;dns" << false << false << false << same << false;
    QTest::newRow("passive toggled") << "" << false << "passive" << true << true << false << same << true;
    QTest::newRow("active toggled") << "" << false << "active" << true << true << false << same << true;
    QTest::newRow("resolve toggled") << "" << false << "resolve" << true << true << false << same << true;
    QTest::newRow("every check toggled and back")
        << "" << false << "passive;active;dns;resolve;resolve;dns;active;passive"
        << false << false << false << same << false;
    QTest::newRow("passive port changed") << "" << false << "passivePort 3000" << true << true << false << same << true;
    QTest::newRow("active port changed") << "" << false << "activePort 3000" << true << true << false << same << true;
    QTest::newRow("passive port changed and back")
        << "" << false << "passivePort 3000;passivePort 22222" << false << false << false << same << false;
    // A port counts only while its search is on. Here 3000 replaces 22222 with passive search off,
    // so nothing is there to apply; Defaults is enabled merely because UsePassive=0 is not the
    // default.
    QTest::newRow("passive port changed while passive is off")
        << "UsePassive=0" << false << "passivePort 3000" << false << true << false << same << false;
    QTest::newRow("active port changed while active is off")
        << "UseActive=0" << false << "activePort 3000" << false << true << false << same << false;
    // The counterpart of the rows above: the port changed while passive search was off makes a
    // difference as soon as the search is on again.
    QTest::newRow("passive switched off, port changed, switched on")
        << "" << false << "passive;passivePort 3000;passive" << true << true << false << same << true;
    QTest::newRow("port text 0 changes nothing") << "" << false << "passiveText 0" << false << false << false << same << false;
    // "12a" is not a number and 70000 exceeds the port range; the earlier port stays in both
    // cases.
    QTest::newRow("unreadable port text changes nothing")
        << "" << false << "activeText 12a;passiveText 70000" << false << false << false << same << false;
    QTest::newRow("port text read") << "" << false << "activeText 3000" << true << true << false << same << true;
    // The two comparisons part here: the working settings now equal the defaults, so that button
    // goes off, but they differ from the store shown, so Apply goes on.
    QTest::newRow("defaults from other settings")
        << "UseDns=0 PassivePort=3000" << false << "defaults" << true << false << false << same << true;
    // The settings shown were the defaults, so going back to them leaves nothing to apply.
    QTest::newRow("defaults back to the settings shown")
        << "" << false << "dns;passivePort 3000;defaults" << false << false << false << same << false;
    // The deleted entry does not come back. It is also what keeps Apply enabled; `rowButtons` is
    // true since the row after the deleted one is selected.
    QTest::newRow("defaults leave the bound list alone")
        << "UseDns=0" << false << "delete 0;defaults" << true << false << true
        << "srv2.lan|srv2.lan|3185; Склад|srv3.lan|4000" << true;
    // The settings do differ from the defaults, yet on the bound tab the button is off: it has no
    // effect on the list shown there. The next row returns to the first tab and finds it enabled
    // again.
    QTest::newRow("defaults disabled on the bound tab")
        << "UseDns=0" << false << "tab 1" << false << false << false << same << false;
    QTest::newRow("defaults enabled back on the first tab")
        << "UseDns=0" << false << "tab 1;tab 0" << false << true << false << same << false;
    QTest::newRow("start with the bound tab") << "UseDns=0" << true << "" << false << false << false << same << false;
    // The next entry is then selected, ready for the next removal.
    QTest::newRow("delete") << "" << true << "delete 1" << true << false << true
        << "Офис|10.0.0.5|3185; Склад|srv3.lan|4000" << true;
    // The entry comes back at the end, not in its old place, and still nothing counts as changed:
    // the order of the list plays no part in the comparison.
    QTest::newRow("delete and add the same again")
        << "" << true << "delete 0;add 10.0.0.5,3185,Офис," << false << false << true
        << "srv2.lan|srv2.lan|3185; Склад|srv3.lan|4000; Офис|10.0.0.5|3185" << false;
    // Names are compared without regard to letter case. The table shows the new spelling, but
    // there is nothing to apply.
    QTest::newRow("delete and add it again in other letter case")
        << "" << true << "delete 0;add 10.0.0.5,3185,ОФИС," << false << false << true
        << "srv2.lan|srv2.lan|3185; Склад|srv3.lan|4000; ОФИС|10.0.0.5|3185" << false;
    // A new entry goes to the end and becomes the selected one, hence the enabled row buttons.
    QTest::newRow("add") << "" << true << "add new.lan,80,Новый," << true << false << true
        << QString::fromUtf8(kStartRows) + QStringLiteral("; Новый|new.lan|80") << true;
    QTest::newRow("add cancelled") << "" << true << "addCancel" << false << false << false << same << false;
    // An edited entry keeps its index, unlike one that is deleted and added. The new record has no
    // name either, so its new address appears in the name column.
    QTest::newRow("edit keeps the place") << "" << true << "edit 1 srv9.lan,3185,," << true << false << true
        << "Офис|10.0.0.5|3185; srv9.lan|srv9.lan|3185; Склад|srv3.lan|4000" << true;
    // An entry must not be found in conflict with itself when only its port changes.
    QTest::newRow("edit keeping the own name") << "" << true << "edit 0 10.0.0.5,3186,Офис," << true << false << true
        << "Офис|10.0.0.5|3186; srv2.lan|srv2.lan|3185; Склад|srv3.lan|4000" << true;
    QTest::newRow("edit and edit back")
        << "" << true << "edit 0 10.0.0.5,3186,Офис,;edit 0 10.0.0.5,3185,Офис," << false << false << true << same << false;
    // Row 1 is the entry without a name. Pressing OK on the dialog as filled in must not count as
    // a change.
    QTest::newRow("unnamed entry confirmed unchanged") << "" << true << "editKeep 1" << false << false << true
        << same << false;
    QTest::newRow("edit cancelled puts the entry back")
        << "" << true << "editCancel 1" << false << false << true << same << false;
    // Applying moves the basis of comparison: DNS off is now the accepted state, so Apply is off
    // and Cancel does not ask, while Defaults stays on.
    QTest::newRow("applied, then unchanged") << "" << false << "dns;apply" << false << true << false << same << false;
    // Switching DNS back on restores the defaults but departs from what was applied, so the two
    // buttons swap compared with the row before.
    QTest::newRow("applied, then changed back") << "" << false << "dns;apply;dns" << true << false << false << same << true;
    // clang-format on
}

void TestSettingsWindow::editSequences()
{
    QFETCH(QString, settings);
    QFETCH(bool, startWithBound);
    QFETCH(QString, steps);
    QFETCH(bool, apply);
    QFETCH(bool, defaults);
    QFETCH(bool, rowButtons);
    QFETCH(QString, rows);
    QFETCH(bool, asks);
    // "=" stands for the starting rows, so that data rows which leave the list alone need not
    // repeat them.
    if (rows == QStringLiteral("="))
        rows = QString::fromUtf8(kStartRows);

    SettingsStore store;
    Fill(&store, settings, QString::fromUtf8(kStartAgents));
    SettingsWindow* window = m_window.get();
    QVERIFY(Run(store, startWithBound, [&] {
        const int tab = startWithBound ? 1 : 0;
        QCOMPARE(Child<QTabWidget>(window, "m_tabWidget")->currentIndex(), tab);
        RunSteps(steps);
        // Checks failing within RunSteps end only that function, so this stops the body from
        // adding misleading failures of its own.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(ApplyEnabled(), apply);
        QCOMPARE(DefaultsEnabled(), defaults);
        QCOMPARE(Child<QPushButton>(window, "m_editAgentButton")->isEnabled(), rowButtons);
        QCOMPARE(Child<QPushButton>(window, "m_deleteAgentButton")->isEnabled(), rowButtons);
        QCOMPARE(TableRows(window), rows);
        // The working list in the table's order.
        QCOMPARE(Rows(window->GetStore().GetBoundAgents()), rows);
        // Comes last because it closes the window; all the states above have to be read before
        // that.
        CloseWithCancel(asks);
    }));
    QVERIFY(!window->isVisible());
}

void TestSettingsWindow::defaultsResetEverySearchSetting()
{
    SettingsStore store;
    // Gives all ten settings that Settings() understands, including the intervals, for which these
    // tests have no control to set.
    Fill(&store,
        QStringLiteral("UsePassive=0 PassivePort=3000 UseActive=0 ActivePort=4000 UseDns=0 Resolve=0 Interval=30 "
                       "UpdateSelectedInterval=5 UpdateUnselectedInterval=60 SendRecvTimeout=20"),
        QString::fromUtf8(kStartAgents));
    SettingsWindow* window = m_window.get();
    QVERIFY(Run(store, false, [&] {
        QVERIFY(DefaultsEnabled());
        QTest::mouseClick(Child<QPushButton>(window, "m_defaultsButton"), Qt::LeftButton);
        const SearchSettings working = window->GetStore().GetSearchSettings();
        // The expected values come from the type itself. The port numbers compared with the spin
        // boxes further down are written out, so a change of the default ports has to be made
        // there as well.
        const SearchSettings defaults;
        QCOMPARE(working.UsePassive, defaults.UsePassive);
        QCOMPARE(working.PassivePort, defaults.PassivePort);
        QCOMPARE(working.UseActive, defaults.UseActive);
        QCOMPARE(working.ActivePort, defaults.ActivePort);
        QCOMPARE(working.UseDns, defaults.UseDns);
        QCOMPARE(working.Resolve, defaults.Resolve);
        QCOMPARE(working.Interval, defaults.Interval);
        QCOMPARE(working.UpdateSelectedInterval, defaults.UpdateSelectedInterval);
        QCOMPARE(working.UpdateUnselectedInterval, defaults.UpdateUnselectedInterval);
        QCOMPARE(working.SendRecvTimeout, defaults.SendRecvTimeout);
        // Defaults concern the search settings only; the three bound entries stay.
        QCOMPARE(window->GetStore().GetBoundAgents().size(), 3);
        for (const char* name :
            {"m_passiveSearchCheck", "m_activeSearchCheck", "m_dnsSearchCheck", "m_resolveNamesCheck"})
            QVERIFY2(Child<QCheckBox>(window, name)->isChecked(), name);
        // The working store alone is not enough: the controls must follow it, or the window would
        // show one thing and apply another.
        QCOMPARE(Child<QSpinBox>(window, "m_passiveSearchPort")->value(), 22222);
        QCOMPARE(Child<QSpinBox>(window, "m_activeSearchPort")->value(), 5555);
        // Both searches were off when shown, so their ports started out disabled and have to
        // become enabled along with the check boxes.
        for (const char* name :
            {"m_passiveSearchPort", "m_passiveSearchPortLabel", "m_activeSearchPort", "m_activeSearchPortLabel"})
            QVERIFY2(Child<QWidget>(window, name)->isEnabled(), name);
        QVERIFY(!DefaultsEnabled());
        QVERIFY(ApplyEnabled());
        // Applied, the intervals reach the controller's store too.
        QTest::mouseClick(Child<QPushButton>(window, "m_applyButton"), Qt::LeftButton);
        // Filled by the ApplyPressed handler from init during the click. This shows that settings
        // without a control in the window are handed on too.
        QCOMPARE(m_controllerStore.GetSearchSettings().Interval, defaults.Interval);
        QCOMPARE(m_controllerStore.GetSearchSettings().SendRecvTimeout, defaults.SendRecvTimeout);
        QVERIFY(!ApplyEnabled());
    }));
}

void TestSettingsWindow::applyOnlyWhenChanged()
{
    SettingsStore store;
    Fill(&store, QString(), QString::fromUtf8(kStartAgents));
    SettingsWindow* window = m_window.get();
    // Counts emissions next to the handler from init, which still does the copying and reloading.
    QSignalSpy applied(window, &SettingsWindow::ApplyPressed);
    QVERIFY(Run(store, false, [&] {
        // The slot itself, not only the disabled button, does nothing while unchanged.
        window->OnApplyButtonPressed();
        QCOMPARE(applied.count(), 0);
        Child<QCheckBox>(window, "m_dnsSearchCheck")->click();
        QVERIFY(ApplyEnabled());
        QTest::mouseClick(Child<QPushButton>(window, "m_applyButton"), Qt::LeftButton);
        QCOMPARE(applied.count(), 1);
        QVERIFY(!m_controllerStore.GetSearchSettings().UseDns);
        QVERIFY(!ApplyEnabled());
        // The reload after applying has made the new settings the accepted ones, so a second call
        // finds no difference and the count stays at 1.
        window->OnApplyButtonPressed();
        QCOMPARE(applied.count(), 1);
        // Applied changes need no question.
        CloseWithCancel(false);
    }));
    // Applying does not turn a later Cancel into acceptance: the result depends only on how the
    // window was closed.
    QCOMPARE(window->result(), int(QDialog::Rejected));
}

void TestSettingsWindow::okAppliesAndCloses_data()
{
    // clang-format off
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("applied");
    QTest::newRow("unchanged") << "" << 0;
    // Two changes, one in the settings and one in the bound list, are delivered by a single
    // signal.
    QTest::newRow("changed") << "dns;delete 0" << 1;
    // What counts is the final difference, not that something was touched on the way.
    QTest::newRow("changed and back") << "dns;dns" << 0;
    // clang-format on
}

void TestSettingsWindow::okAppliesAndCloses()
{
    QFETCH(QString, steps);
    QFETCH(int, applied);
    SettingsStore store;
    Fill(&store, QString(), QString::fromUtf8(kStartAgents));
    SettingsWindow* window = m_window.get();
    QSignalSpy spy(window, &SettingsWindow::ApplyPressed);
    QSignalSpy accepted(window, &QDialog::accepted);
    QVERIFY(Run(store, true, [&] {
        RunSteps(steps);
        QTest::mouseClick(Child<QPushButton>(window, "m_okButton"), Qt::LeftButton);
        QVERIFY(!window->isVisible());
    }));
    QCOMPARE(spy.count(), applied);
    // OK accepts the window in every row, even where there was nothing to apply.
    QCOMPARE(accepted.count(), 1);
    QCOMPARE(window->result(), int(QDialog::Accepted));
    // With changes, the handler has copied the working store; without, Run had already made the
    // two equal. GetStore still returns the working settings after the window has closed.
    QVERIFY(m_controllerStore == window->GetStore());
}

void TestSettingsWindow::everyWayOfClosing_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("changed");
    // Three ways, each with and without a change, give six rows with names such as "escape,
    // changed".
    for (const char* way : {"cancel", "escape", "close"}) {
        QTest::addRow("%s, unchanged", way) << QString::fromLatin1(way) << false;
        QTest::addRow("%s, changed", way) << QString::fromLatin1(way) << true;
    }
}

void TestSettingsWindow::everyWayOfClosing()
{
    QFETCH(QString, way);
    QFETCH(bool, changed);
    SettingsStore store;
    Fill(&store, QString(), QString::fromUtf8(kStartAgents));
    SettingsWindow* window = m_window.get();
    QSignalSpy applied(window, &SettingsWindow::ApplyPressed);
    // Performs the closing action of the row. It is called twice when changed, to try both
    // answers; the last branch sends a close event to the window.
    const auto close = [&] {
        if (way == QStringLiteral("cancel"))
            QTest::mouseClick(Child<QPushButton>(window, "m_cancelButton"), Qt::LeftButton);
        else if (way == QStringLiteral("escape"))
            QTest::keyClick(window, Qt::Key_Escape);
        else
            window->close();
    };
    QVERIFY(Run(store, false, [&] {
        if (changed)
            Child<QCheckBox>(window, "m_resolveNamesCheck")->click();
        // No answerer is armed on this path, so an unwanted question would be closed by
        // StrayBoxCloser and fail the test in cleanup.
        if (!changed) {
            close();
            QVERIFY(!window->isVisible());
            return;
        }
        ModalBoxAnswerer& no = m_answers.Expect(QMessageBox::No);
        close();
        QVERIFY(no.Seen());
        QCOMPARE(no.Text(), QString::fromUtf8(kQuestion));
        QVERIFY(window->isVisible());
        ModalBoxAnswerer& yes = m_answers.Expect(QMessageBox::Yes);
        close();
        QVERIFY(yes.Seen());
        QVERIFY(!window->isVisible());
    }));
    // All three ways end as a rejection, and none of them applies the change, even after "Да".
    QCOMPARE(window->result(), int(QDialog::Rejected));
    QCOMPARE(applied.count(), 0);
}

void TestSettingsWindow::conflictsAreCheckedAgainstTheWorkingList()
{
    SettingsStore store;
    Fill(&store, QString(), QString::fromUtf8(kStartAgents));
    SettingsWindow* window = m_window.get();
    QVERIFY(Run(store, true, [&] {
        auto* add = Child<QPushButton>(window, "m_addAgentButton");
        auto* edit = Child<QPushButton>(window, "m_editAgentButton");
        auto* table = Child<QTableWidget>(window, "m_agentsTable");
        {
            // A new name equal to the address of the unnamed entry.
            BoundDialogDriver driver(
                BoundDialogDriver::Enter, QStringLiteral("10.0.0.7,80,SRV2.LAN,"), &m_answers, true);
            // "SRV2.LAN" meets the entry without a name, whose visible name is its address
            // srv2.lan; the comparison ignores letter case, so the entry is refused. The drivers
            // sit in blocks of their own, so each is gone before the next is made.
            add->click();
            QVERIFY(driver.Seen());
            QCOMPARE(driver.Warning(), QStringLiteral("Закреплённый Менеджер с такими именем уже есть в списке."));
            QVERIFY(!driver.Accepted());
        }
        {
            // Another row's name while editing.
            BoundDialogDriver driver(
                BoundDialogDriver::Enter, QStringLiteral("10.0.0.5,3185,Склад,"), &m_answers, true);
            table->selectRow(0);
            edit->click();
            QVERIFY(driver.Seen());
            QCOMPARE(driver.Warning(), QStringLiteral("Закреплённый Менеджер с такими именем уже есть в списке."));
        }
        // Neither refusal may leave a trace: the rows are as at the start and there is nothing to
        // apply.
        QCOMPARE(TableRows(window), QString::fromUtf8(kStartRows));
        QVERIFY(!ApplyEnabled());
        // Once deleted from the working list, the same name is free again.
        table->selectRow(1);
        // Nothing is applied at this point. The entry is gone from the working list alone, and
        // that list has to be the one searched for conflicts.
        Child<QPushButton>(window, "m_deleteAgentButton")->click();
        {
            BoundDialogDriver driver(BoundDialogDriver::Enter, QStringLiteral("10.0.0.7,80,SRV2.LAN,"), &m_answers);
            add->click();
            QVERIFY(driver.Accepted());
        }
        QCOMPARE(TableRows(window), QStringLiteral("Офис|10.0.0.5|3185; Склад|srv3.lan|4000; SRV2.LAN|10.0.0.7|80"));
        // Three entries less one plus one: the new entry is at index 2, and it has to be both the
        // current row and the selected one.
        QCOMPARE(table->currentRow(), 2);
        QVERIFY(table->item(2, 0)->isSelected());
    }));
}

void TestSettingsWindow::eachShowingStartsFromTheGivenStore()
{
    SettingsStore first;
    Fill(&first, QStringLiteral("UseDns=0"), QString::fromUtf8(kStartAgents));
    SettingsWindow* window = m_window.get();
    QVERIFY(Run(first, true, [&] {
        // Touches the list, the tab, a check box and a port, so that leftovers of each kind would
        // show up in the second showing.
        RunSteps(QStringLiteral("delete 0;tab 0;resolve;passivePort 3000"));
        // The answer "Да" discards the changes and closes the window; the same window object is
        // then shown again.
        CloseWithCancel(true);
    }));
    SettingsStore second;
    Fill(&second, QStringLiteral("UseActive=0"), QStringLiteral("other.lan,80,Другой,"));
    // The second store differs from the first in DNS, in active search and in its list, so values
    // carried over from the earlier showing would be noticed.
    QVERIFY(Run(second, false, [&] {
        QCOMPARE(Child<QTabWidget>(window, "m_tabWidget")->currentIndex(), 0);
        QVERIFY(Child<QCheckBox>(window, "m_dnsSearchCheck")->isChecked());
        QVERIFY(Child<QCheckBox>(window, "m_resolveNamesCheck")->isChecked());
        QVERIFY(!Child<QCheckBox>(window, "m_activeSearchCheck")->isChecked());
        QCOMPARE(Child<QSpinBox>(window, "m_passiveSearchPort")->value(), 22222);
        QCOMPARE(TableRows(window), QStringLiteral("Другой|other.lan|80"));
        QVERIFY(!ApplyEnabled());
        // On because of UseActive=0 in the second store; Apply is off, since nothing has been
        // edited in this showing.
        QVERIFY(DefaultsEnabled());
        QVERIFY(window->GetStore() == second);
        CloseWithCancel(false);
    }));
}

void TestSettingsWindow::boundListFromTheKeyboard()
{
    SettingsStore store;
    Fill(&store, QString(), QString::fromUtf8(kStartAgents));
    SettingsWindow* window = m_window.get();
    QVERIFY(Run(store, true, [&] {
        auto* table = Child<QTableWidget>(window, "m_agentsTable");
        // Without an active window, setFocus would not give the table the keyboard focus.
        Activate(window);
        table->setFocus();
        table->selectRow(0);
        // Enter edits the selected entry (and does not press "Ок").
        {
            BoundDialogDriver driver(BoundDialogDriver::Enter, QStringLiteral("10.0.0.5,3185,Главный,"), &m_answers);
            QTest::keyClick(table, Qt::Key_Return);
            QVERIFY(driver.Seen());
            QVERIFY(driver.Accepted());
        }
        QVERIFY(window->isVisible());
        QCOMPARE(
            TableRows(window), QStringLiteral("Главный|10.0.0.5|3185; srv2.lan|srv2.lan|3185; Склад|srv3.lan|4000"));
        // So does a double click.
        {
            BoundDialogDriver driver(BoundDialogDriver::Cancel, QString(), &m_answers);
            // visualItemRect gives viewport coordinates, so the clicks must be sent to the
            // viewport and not to the table.
            const QPoint cell = table->visualItemRect(table->item(2, 0)).center();
            // A real double click begins with a plain click, so both are sent. Seen() then shows
            // that the dialog opened; cancelling it leaves the list alone.
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell);
            QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell);
            QVERIFY(driver.Seen());
        }
        // Delete removes, and the next entry is selected: Delete again removes that one too.
        table->selectRow(0);
        // The list shrinks from three rows to two, one and none. Row 0 is selected by hand just
        // once; from then on each key press relies on the selection having moved to the next
        // entry.
        QTest::keyClick(table, Qt::Key_Delete);
        QCOMPARE(TableRows(window), QStringLiteral("srv2.lan|srv2.lan|3185; Склад|srv3.lan|4000"));
        QVERIFY(table->item(0, 0)->isSelected());
        QTest::keyClick(table, Qt::Key_Delete);
        QCOMPARE(TableRows(window), QStringLiteral("Склад|srv3.lan|4000"));
        QVERIFY(table->item(0, 0)->isSelected());
        // The last one removed: the list is empty, and Delete does nothing more.
        QTest::keyClick(table, Qt::Key_Delete);
        QCOMPARE(table->rowCount(), 0);
        // With no row left, the key must neither fail nor reach the window in a way that closes
        // it.
        QTest::keyClick(table, Qt::Key_Delete);
        QVERIFY(window->isVisible());
        // The empty list still differs from the store shown, so the removal can be applied,
        // whereas Delete has nothing left to act on.
        QVERIFY(ApplyEnabled());
        QVERIFY(!Child<QPushButton>(window, "m_deleteAgentButton")->isEnabled());
    }));
}

void TestSettingsWindow::mnemonicsReachTheirControls()
{
    // Default settings are needed here: with both searches on, the ports are enabled, and a
    // disabled spin box could not take the focus.
    SettingsStore store;
    SettingsWindow* window = m_window.get();
    QVERIFY(Run(store, false, [&] {
        // Alt and the label's letter go to the port the label names.
        Activate(window);
        // Qt has no named keys for Cyrillic letters, so the key code is the Unicode value of the
        // capital letter, and the text of the key press is given separately.
        const auto altLetter = [window](Qt::Key key, const QString& letter) {
            QTest::sendKeyEvent(QTest::Click, window, key, letter, Qt::AltModifier);
        };
        altLetter(Qt::Key(0x0422), QStringLiteral("т")); // "Пор&т:"
        QVERIFY(Child<QSpinBox>(window, "m_passiveSearchPort")->hasFocus());
        altLetter(Qt::Key(0x0420), QStringLiteral("р")); // "По&рт:"
        QVERIFY(Child<QSpinBox>(window, "m_activeSearchPort")->hasFocus());
        // A check box's letter toggles it.
        auto* dns = Child<QCheckBox>(window, "m_dnsSearchCheck");
        const bool before = dns->isChecked();
        QTest::keyClick(window, Qt::Key_D, Qt::AltModifier);
        // Waits for the state instead of reading it at once: a shortcut presses a check box as an
        // animated click, which toggles it a little later.
        QTRY_COMPARE(dns->isChecked(), !before);
        // A tab's letter opens it.
        altLetter(Qt::Key(0x0417), QStringLiteral("з")); // "&Закреплённые Менеджеры"
        QCOMPARE(Child<QTabWidget>(window, "m_tabWidget")->currentIndex(), 1);
    }));
}

void TestSettingsWindow::helpKeyOpensTheSettingsTopic()
{
    QStringList opened;
    // Replaces the real opener, so that no help viewer starts, and records the topic with the name
    // of the owning window. Returning true reports the topic as opened.
    SetHelpOpener([&opened](const QString& topic, QWidget* owner) {
        opened << topic + QLatin1Char(' ') + owner->objectName();
        return true;
    });
    // The opener refers to the local list `opened`, so it must be taken out before this function
    // ends. The guard is declared after the list and thus runs before the list is destroyed, even
    // when a check fails.
    const auto restore = qScopeGuard([] { SetHelpOpener(nullptr); });
    SettingsStore store;
    Fill(&store, QString(), QString::fromUtf8(kStartAgents));
    SettingsWindow* window = m_window.get();
    QVERIFY(Run(store, true, [&] {
        Activate(window);
        // The key goes to a child of the window; the record must nevertheless name the settings
        // window as the owner.
        QTest::keyClick(Child<QTableWidget>(window, "m_agentsTable"), Qt::Key_F1);
        // In the bound-Manager dialog opened from here, its own topic, owned by that dialog.
        // F1 belongs to the active window: the answer may come before the platform's own
        // activation of the dialog has arrived, so it activates the dialog itself.
        ModalBoxAnswerer inner([](QWidget* dialog) {
            Activate(dialog);
            QTest::keyClick(Child<QLineEdit>(dialog, "m_addressLine"), Qt::Key_F1);
        });
        Child<QPushButton>(window, "m_addAgentButton")->click();
        QVERIFY(inner.Seen());
    }));
    // Compared as a whole list, so a topic opened twice, in the wrong order or for the wrong owner
    // fails.
    QCOMPARE(
        opened, Strings({"kormonitor.htm#settings SettingsWindow", "kormonitor.htm#boundwindow BoundAgentWindow"}));
}

void TestSettingsWindow::passivePortTakenIsNoted()
{
    SettingsStore store;
    SettingsWindow* window = m_window.get();
    // Looked up once for all three showings, as the label belongs to the window and not to a
    // single showing. isHidden() tests the label's own state, where isVisible() would also be
    // false because of a hidden parent.
    auto* note = Child<QLabel>(window, "m_passivePortTakenLabel");
    QVERIFY(Run(store, false, [&] { QVERIFY(note->isHidden()); }));
    // Set while the window is closed; the next showing has to take it into account.
    window->SetPassivePortTaken(true);
    QVERIFY(Run(store, false, [&] {
        QVERIFY(note->isVisible());
        QVERIFY(note->text().contains(QStringLiteral("пассивный поиск отключён")));
        // Below the passive search box, in its group.
        auto* check = Child<QCheckBox>(window, "m_passiveSearchCheck");
        // Both positions are mapped to the window, because y() counts from a widget's own parent
        // and the two may have different ones.
        QVERIFY(note->mapTo(window, QPoint()).y() > check->mapTo(window, QPoint()).y());
        QVERIFY(check->parentWidget()->isAncestorOf(note));
    }));
    // The note must go away again once the port is free, not merely be absent at the start.
    window->SetPassivePortTaken(false);
    QVERIFY(Run(store, false, [&] { QVERIFY(note->isHidden()); }));
}

// The moc file has to be included below, since a class with Q_OBJECT is defined in this source
// file and not in a header; without it the class would lack its meta-object code and fail to link.
KOR_MONITOR_TEST_MAIN(TestSettingsWindow)

#include "test_settings_window.moc"
