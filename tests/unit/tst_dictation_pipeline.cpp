// The dictation pipeline on the fake platform: beginRecording's refusals and
// the stop path's decisions (gates → request → paste), with a small HTTP
// server of the test's own on loopback in place of whisper-server. No display,
// no sound server, and none of a running daemon's files.
#include "core/daemon.h"
#include "core/log.h"
#include "core/preferences.h"
#include "core/runtime_files.h"
#include "dictation/api_key.h"
#include "dictation/cues.h"
#include "dictation/gates.h"
#include "dictation/inference_request.h"
#include "dictation/multipart.h"
#include "dictation/paste.h"
#include "dictation/recording.h"
#include "dictation/stop_path.h"
#include "dictation/transcription_server.h"
#include "dictation/transcription_target.h"
#include "dictation/vocabulary.h"
#include "fake_platform.h"
#include "hotkey/event_tap.h"
#include "hotkey/hotkey_model.h"
#include "platform/keystrokes.h"
#include "platform/served_selection.h"
#include "platform/terminal_classes.h"
#include "platform/wav.h"
#include "test_helpers.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <cmath>
#include <curl/curl.h>
#include <limits>
#include <qt6keychain/keychain.h>
#include <sys/stat.h>
#include <vector>

using namespace parlotta;
using Keystroke = KeyInjector::Keystroke;

namespace {

const float notANumber = std::numeric_limits<float>::quiet_NaN();
const QList<ClipboardFormat> userSelection = {{"UTF8_STRING", "selected"}};
const QList<ClipboardFormat> userClipboard = {{"text/html", "<b>mine</b>"},
                                              {"UTF8_STRING", "mine"}};

} // namespace

class TestDictationPipeline : public QObject {
    Q_OBJECT

    QTemporaryDir runtime;
    HttpStub server;

  private Q_SLOTS:
    void initTestCase()
    {
        moveRuntimeFiles(runtime.filePath(u"parlotta"_s));
        QString error;
        QVERIFY2(prepareRuntimeDir(commandDir, &error) && openLog(logPath, &error) &&
                     loadSounds(&error),
                 qPrintable(error));
        inferenceUrl = server.address() + u"/inference"_s;
    }

    void init()
    {
        fake::reset();
        QFile(logPath).resize(0);
        server.requests = 0;
    }

    void beginRecordingRefusals_data()
    {
        QTest::addColumn<bool>("prepares");
        QTest::addColumn<bool>("records");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("open");

        QTest::newRow("second begin while recording")
            << true << true
            << QStringList{u"Recording started"_s, u"Already recording, ignoring start"_s} << true;
        QTest::newRow("no sound server: nothing left open")
            << false << true
            << QStringList{u"ERROR: no sound server"_s, u"ERROR: no sound server"_s} << false;
        QTest::newRow("record() false: open but not recording")
            << true << false
            << QStringList{u"ERROR: record() returned false (not ready)"_s,
                           u"Already recording, ignoring start"_s}
            << true;
    }

    void beginRecordingRefusals()
    {
        QFETCH(bool, prepares);
        QFETCH(bool, records);
        fake::platform().recorder.prepares = prepares;
        fake::platform().recorder.records = records;
        QFile last(outputPath);
        QVERIFY(last.open(QIODevice::WriteOnly | QIODevice::Truncate));
        last.write("the last recording");
        last.close();
        beginRecording();
        beginRecording();
        QTEST(logMessagesIn(logPath), "lines");
        QTEST(isRecording(), "open");
        // Tink sounds before the recorder exists, and only for a begin that was not refused.
        QCOMPARE(fake::platform().cues.count(u"tink"_s), prepares ? 1 : 2);
        cancelRecording();
        QVERIFY(!isRecording());
        // A start that failed left the last recording alone; one that stood replaced it.
        QVERIFY(last.open(QIODevice::ReadOnly));
        QCOMPARE(last.readAll() == "the last recording", !prepares);
        QVERIFY(!QFile::exists(outputPath + u".partial"_s));
    }

    // Where the desktop binds the shortcut itself, its press and release are
    // the hotkey's, and capture by example reads our own window's keys.
    void desktopShortcut()
    {
        fake::platform().shortcutsOnly = true;
        setActiveHotkey(96, flagControl); // Ctrl+F5
        QCOMPARE(fake::platform().bound, u"96,%1"_s.arg(flagControl));
        startEventTapThread();
        QVERIFY(eventTapActive);
        fake::platform().shortcut(true);
        QVERIFY(isRecording());
        fake::platform().shortcut(true); // the desktop repeats a held shortcut
        fake::platform().shortcut(false);
        QVERIFY(!isRecording());
        QTRY_COMPARE(fake::platform().cues.size(), 2);
        QString error;
        std::optional<ActiveHotkey> captured;
        QVERIFY(
            beginHotkeyCapture([&](std::optional<ActiveHotkey> got) { captured = got; }, &error));
        fake::platform().shortcut(true); // push-to-talk rests during capture
        QVERIFY(!isRecording());
        captureKeyFromWindow(-1, false);
        captureKeyFromWindow(59, true); // Ctrl+F9
        captureKeyFromWindow(101, true);
        QVERIFY(captured);
        QCOMPARE(captured->code, 101);
        QCOMPARE(captured->modifiers & comboModifiers, flagControl);
        endHotkeyCapture();
    }

    // The recorder's ticks reach the session: the cap ends a toggled recording
    // and transcribes it; Escape ends one without.
    void toggledRecordingEnds()
    {
        watchRecordings();
        toggleRecording();
        QVERIFY(isToggledRecording());
        hotkeyEvent(HotkeyEvent::Escape);
        QVERIFY(!isRecording());
        QVERIFY(logMessagesIn(logPath).contains(u"Recording cancelled (Escape)"_s));
        fake::platform().recorder.seconds = 601;
        toggleRecording();
        QVERIFY(isRecording()); // stopped once its first tick has returned
        QTRY_VERIFY(!isRecording());
        QVERIFY(
            logMessagesIn(logPath).contains(u"Recording reached the 10-minute limit, stopping"_s));
        QVERIFY(logMessagesIn(logPath).contains(u"Recording stopped, file: "_s + outputPath));
    }

    // A request that failed keeps its recording: sent again once the server
    // answers, it is transcribed and pasted; the vocabulary goes with it.
    void failedRecordingSentAgain_data()
    {
        QTest::addColumn<QString>("server");     // empty: this computer
        QTest::addColumn<QByteArray>("failing"); // the answer that fails; empty: nothing listens
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("menu");
        QTest::newRow("whisper-server down")
            << QString() << QByteArray() << u"Blank audio, skipping paste"_s
            << u"whisper-server did not answer"_s;
        QTest::newRow("another server, key refused")
            << u"/v1"_s << HttpStub::ok("Unauthorized", "401 Unauthorized")
            << u"Transcription failed: the server at http://127.0.0.1:%1 refused the API key "
               u"(HTTP 401)"_s
            << u"The transcription server refused the API key"_s;
        QTest::newRow("another server down")
            << u"/inference"_s << QByteArray()
            << u"Transcription failed: the server at http://127.0.0.1:1 refused the connection"_s
            << u"The transcription server refused the connection"_s;
    }

    void failedRecordingSentAgain()
    {
        QFETCH(QString, server);
        QFETCH(QByteArray, failing);
        QFETCH(QString, line);
        QCOMPARE(recordingsToTranscribeAgain(), 0); // it runs before the stop path's rows keep any
        const QString port =
            failing.isEmpty() ? u"1"_s : QString::number(this->server.serverPort());
        setPreference(prefVocabulary, u"Kubernetes"_s);
        if (!server.isEmpty())
            setPreferences({{prefServer, u"remote"_s},
                            {prefServerAddress, u"http://127.0.0.1:"_s + port + server}});
        const auto cleanup = qScopeGuard([] {
            removePreference(prefVocabulary);
            removePreference(prefServer);
            removePreference(prefServerAddress);
        });
        const QString url = inferenceUrl;
        if (failing.isEmpty())
            inferenceUrl = u"http://127.0.0.1:1/inference"_s;
        QByteArray sent;
        this->server.respond = [&](const QByteArray &request) {
            sent = request;
            return failing;
        };
        fake::platform().recorder = {true, true, 2.0, -20.f, QByteArray(4000, 'w'), {}};
        beginRecording();
        stopRecordingAndTranscribe();
        QTRY_COMPARE(fake::platform().cues.size(), 2);
        QCOMPARE(fake::platform().cues.last(), u"basso"_s);
        QCOMPARE(logMessagesIn(logPath).last(), line.arg(port));
        QTEST(transcriptionFailure(), "menu");
        QCOMPARE(recordingsToTranscribeAgain(), 1);

        inferenceUrl = url;
        if (!server.isEmpty())
            setPreference(prefServerAddress, this->server.address() + server);
        this->server.respond = [&](const QByteArray &request) {
            sent = request;
            return HttpStub::transcript(" Hello world.\n");
        };
        transcribeKeptRecordingsAgain();
        QCOMPARE(recordingsToTranscribeAgain(), 0); // not twice while it is on its way
        QTRY_COMPARE(fake::platform().cues, (QStringList{u"tink"_s, u"basso"_s, u"pop"_s}));
        QCOMPARE(fake::platform().pastes, 1);
        QVERIFY(sent.contains(QByteArray(4000, 'w')));
        QVERIFY(sent.contains("name=\"prompt\"\r\n\r\nKubernetes\r\n"));
        QCOMPARE(sent.contains("name=\"model\"\r\n\r\nwhisper-1\r\n"), server == u"/v1");
        QVERIFY(transcriptionFailure().isEmpty());
        QCOMPARE(recordingsToTranscribeAgain(), 0);
    }

    void stopPath_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<float>("power");
        QTest::addColumn<int>("wavBytes");
        QTest::addColumn<QByteArray>("answer"); // empty: nothing listens
        QTest::addColumn<bool>("userHadClipboard");
        QTest::addColumn<int>("keystroke");
        QTest::addColumn<QStringList>("lines"); // after "Recording stopped"; "*" ends a prefix
        QTest::addColumn<QString>("cue");

        const int v = int(Keystroke::ControlV);
        QTest::newRow("too short")
            << 0.3 << -20.f << 4000 << QByteArray(" Hi.\n") << true << v
            << QStringList{u"Recording too short (0.30s), skipping"_s} << u"basso"_s;
        QTest::newRow("file of 1000 bytes")
            << 2.0 << -20.f << 1000 << QByteArray(" Hi.\n") << true << v
            << QStringList{u"Audio file too small or missing"_s} << u"basso"_s;
        QTest::newRow("blank answer")
            << 2.0 << -20.f << 1001 << QByteArray("\n") << true << v
            << QStringList{u"Whisper response: ''"_s, u"Blank audio, skipping paste"_s}
            << u"basso"_s;
        QTest::newRow("pasted, clipboard given back")
            << 2.0 << -20.f << 4000 << QByteArray(" Hello world.\n") << true << v
            << QStringList{u"Whisper response: 'Hello world.'"_s, u"Copied to clipboard"_s,
                           u"Pasted via fake"_s, u"Clipboard restored"_s}
            << u"pop"_s;
        QTest::newRow("pasted, empty clipboard left empty")
            << 2.0 << -20.f << 4000 << QByteArray(" Hello world.\n") << false << v
            << QStringList{u"Whisper response: 'Hello world.'"_s, u"Copied to clipboard"_s,
                           u"Pasted via fake"_s}
            << u"pop"_s;
        QTest::newRow("xterm family: PRIMARY offered and given back too")
            << 2.0 << -20.f << 4000 << QByteArray(" Hello world.\n") << true
            << int(Keystroke::ShiftInsert)
            << QStringList{u"Whisper response: 'Hello world.'"_s, u"Copied to clipboard"_s,
                           u"Pasted via fake (Shift+Insert)"_s, u"Clipboard restored"_s}
            << u"pop"_s;
        // Reported, and the transcript stays on the clipboard for the user.
        QTest::newRow("keystroke not posted")
            << 2.0 << -20.f << 4000 << QByteArray(" Hello world.\n") << true << -1
            << QStringList{u"Whisper response: 'Hello world.'"_s, u"Copied to clipboard"_s,
                           u"ERROR: could not post the paste keystroke: no X display with XTest; "
                           u"the transcript stays on the clipboard, press Ctrl+V to paste it"_s}
            << u"pop"_s;
        // The local server's errors are not pasted (an answer only counts as
        // {"text": …} with a 2xx status), and its recording is kept.
        QTest::newRow("the server's error status")
            << 2.0 << -20.f << 4000 << HttpStub::ok("Invalid request", "400 Bad Request") << true
            << v
            << QStringList{u"Transcription failed: whisper-server answered HTTP 400 (Invalid "
                           u"request)"_s}
            << u"basso"_s;
        QTest::newRow("the server's JSON error")
            << 2.0 << -20.f << 4000 << HttpStub::ok("{\"error\":\"failed to process audio\"}")
            << true << v
            << QStringList{u"Transcription failed: whisper-server answered an error: failed to "
                           u"process audio"_s}
            << u"basso"_s;
        QTest::newRow("an answer far larger than any transcript")
            << 2.0 << -20.f << 4000 << HttpStub::ok(QByteArray(2 << 20, 'w')) << true << v
            << QStringList{u"Transcription failed: whisper-server answered more than 1 MB, which "
                           u"is no transcript"_s}
            << u"basso"_s;
        QTest::newRow("server down")
            << 2.0 << -20.f << 4000 << QByteArray() << true << v
            << QStringList{u"Request error: *"_s, u"Whisper response: ''"_s,
                           u"Blank audio, skipping paste"_s}
            << u"basso"_s;
    }

    void stopPath()
    {
        QFETCH(double, seconds);
        QFETCH(float, power);
        QFETCH(int, wavBytes);
        QFETCH(QByteArray, answer);
        QFETCH(bool, userHadClipboard);
        QFETCH(int, keystroke);
        QFETCH(QStringList, lines);
        QFETCH(QString, cue);
        fake::platform().recorder = {true, true, seconds, power, QByteArray(wavBytes, 'w'), {}};
        if (keystroke < 0)
            fake::platform().keystrokeError = u"no X display with XTest"_s;
        else
            fake::platform().keystroke = Keystroke(keystroke);
        if (userHadClipboard)
            fake::platform().clipboard.content = userClipboard;
        fake::platform().primary.content = userSelection;
        // A whole answer as it stands, or the transcript the server answers.
        server.respond = [answer](const QByteArray &) {
            return answer.startsWith("HTTP/") ? answer : HttpStub::transcript(answer);
        };
        const QString url = inferenceUrl;
        if (answer.isEmpty())
            inferenceUrl = u"http://127.0.0.1:1/inference"_s;

        clearRecentTranscripts();
        beginRecording();
        stopRecordingAndTranscribe();
        inferenceUrl = url;
        QTRY_COMPARE(fake::platform().cues.size(), 2); // the answer and the paste come later
        QVERIFY(transcriptionsPending().isEmpty());

        QStringList logged = logMessagesIn(logPath);
        const qsizetype stopped = logged.indexOf(u"Recording stopped, file: "_s + outputPath);
        QVERIFY(stopped > 0);
        logged = logged.mid(stopped + 1);
        QCOMPARE(logged.size(), lines.size());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].endsWith(u'*'))
                QVERIFY2(logged[i].startsWith(lines[i].chopped(1)), qPrintable(logged[i]));
            else
                QCOMPARE(logged[i], lines[i]);
        }
        QVERIFY(!isRecording());
        QCOMPARE(fake::platform().cues, (QStringList{u"tink"_s, cue}));
        const bool sent = lines.first().startsWith(u"Whisper"_s) ||
                          lines.first().startsWith(u"Transcription failed"_s);
        QCOMPARE(server.requests, sent ? 1 : 0);
        const bool pasted = cue == u"pop"_s;
        QCOMPARE(fake::platform().pastes, pasted && keystroke >= 0 ? 1 : 0);
        // Recent keeps what passed the gates, whether its keystroke landed or not.
        QCOMPARE(recentTranscripts(), pasted ? QStringList{u"Hello world."_s} : QStringList());
        if (!pasted)
            return;
        // The user's clipboard, byte for byte, or still nothing; PRIMARY as it was.
        const QList<ClipboardFormat> transcript = {{"UTF8_STRING", "Hello world."}};
        QCOMPARE(fake::platform().clipboard.content, keystroke < 0      ? transcript
                                                     : userHadClipboard ? userClipboard
                                                                        : QList<ClipboardFormat>{});
        QCOMPARE(fake::platform().primary.content, userSelection);
        const bool primaryUsed = keystroke == int(Keystroke::ShiftInsert);
        const QStringList givenBack = {"save", "setText", "wait", "restore"};
        QCOMPARE(fake::platform().primary.calls, primaryUsed ? givenBack : QStringList());
    }

    // A recording the sound server broke off holds every word up to the break:
    // it is transcribed and pasted. When nothing of the clipboard could be
    // saved, the transcript stays on it rather than an empty clipboard.
    void brokenOffRecordingPastedOverUnsavedClipboard()
    {
        fake::platform().recorder = {
            true, true, 2.0, -20.f, QByteArray(4000, 'w'), u"the sound server went away"_s};
        fake::platform().clipboard.content = userClipboard;
        fake::platform().clipboard.saveError = u"the owner did not answer within 1 s"_s;
        server.respond = [](const QByteArray &) { return HttpStub::transcript(" Hello world.\n"); };
        beginRecording();
        QTRY_VERIFY2(fake::platform().pastes == 1, qPrintable(logMessagesIn(logPath).join(u'\n')));
        const QStringList lines = logMessagesIn(logPath);
        QVERIFY(lines.contains(u"ERROR: recording broke off: the sound server went away; "
                               "transcribing what was recorded"_s));
        QVERIFY(lines.contains(u"Whisper response: 'Hello world.'"_s));
        QTRY_VERIFY(logMessagesIn(logPath).contains(
            u"The clipboard's earlier content could not be saved; the transcript stays on it"_s));
        QCOMPARE(fake::platform().clipboard.content,
                 (QList<ClipboardFormat>{{"UTF8_STRING", "Hello world."}}));
        QVERIFY(!fake::platform().clipboard.calls.contains(u"clear"_s));
    }

    // Keystrokes that keep failing never drop an earlier transcript from the
    // clipboard; a paste that works afterwards gives them all back.
    void undeliveredTranscriptsKept()
    {
        fake::platform().recorder = {true, true, 2.0, -20.f, QByteArray(4000, 'w'), {}};
        fake::platform().keystrokeError = u"not allowed yet"_s;
        fake::platform().clipboard.content = userClipboard;
        server.respond = [](const QByteArray &) { return HttpStub::transcript(" Hello world.\n"); };
        const QList<ClipboardFormat> both = {{"UTF8_STRING", "Hello world. Hello world."}};
        for (int i = 1; i <= 3; ++i) {
            if (i == 3)
                fake::platform().keystrokeError.clear();
            beginRecording();
            stopRecordingAndTranscribe();
            QTRY_COMPARE(fake::platform().cues.size(), 2 * i);
            const QList<ClipboardFormat> one = {{"UTF8_STRING", "Hello world."}};
            QCOMPARE(fake::platform().clipboard.content, i == 1 ? one : both);
        }
        QCOMPARE(fake::platform().pastes, 1);
    }

    // Where the keystroke would carry the user's held modifiers along, the
    // paste waits until they are up.
    void pasteWaitsForHeldKeys()
    {
        fake::platform().recorder = {true, true, 2.0, -20.f, QByteArray(4000, 'w'), {}};
        fake::platform().liftsHeldKeys = false;
        server.respond = [](const QByteArray &) { return HttpStub::transcript(" Hello world.\n"); };
        bool held = true;
        holdPastesWhile([&] { return held; });
        beginRecording();
        stopRecordingAndTranscribe();
        QTRY_VERIFY(logMessagesIn(logPath).contains(u"Whisper response: 'Hello world.'"_s));
        QTest::qWait(300);
        QCOMPARE(fake::platform().pastes, 0);
        QVERIFY(fake::platform().clipboard.calls.isEmpty()); // the user's clipboard untouched
        held = false;
        QTRY_COMPARE(fake::platform().pastes, 1);
        QTRY_COMPARE(fake::platform().cues.last(), u"pop"_s); // its paste over, not the next test's
        holdPastesWhile({});
    }

    // The decisions and texts of the stop path, one function at a time.
    void preUploadGates_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<float>("level");
        QTest::addColumn<QString>("line");
        QTest::newRow("0.49 s, loud")
            << 0.49 << -10.0f << u"Recording too short (0.49s), skipping"_s;
        QTest::newRow("0.50 s goes on") << 0.5 << -10.0f << QString();
        QTest::newRow("silence") << 2.0 << -160.0f
                                 << u"Audio too quiet (best avg -160.0 dB), skipping"_s;
        QTest::newRow("-52.34 dB rounds")
            << 2.0 << -52.34f << u"Audio too quiet (best avg -52.3 dB), skipping"_s;
        QTest::newRow("-50.0 dB passes") << 2.0 << -50.0f << QString();
        QTest::newRow("NaN duration passes") << double(notANumber) << -10.0f << QString();
        QTest::newRow("NaN level passes") << 2.0 << notANumber << QString();
    }

    void preUploadGates()
    {
        QFETCH(double, duration);
        QFETCH(float, level);
        QFETCH(QString, line);
        const std::optional<QString> rejected =
            durationGate(duration) ? durationGate(duration) : levelGate(level);
        QCOMPARE(rejected.value_or(QString()), line);
    }

    void answerGates_data()
    {
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<float>("level");
        QTest::addColumn<QString>("line");
        const QString blank = u"Blank audio, skipping paste"_s;
        const QString hallucination = QStringLiteral(
            "Likely hallucination on quiet audio (best avg -30.0 dB), skipping paste");
        QTest::newRow("empty") << QString() << -30.0f << blank;
        QTest::newRow("marker") << u"[BLANK_AUDIO]"_s << -30.0f << blank;
        QTest::newRow("lower-case marker is text") << u"[blank_audio]"_s << -30.0f << QString();
        QTest::newRow("thank you, quiet") << u"Thank you."_s << -30.0f << hallucination;
        QTest::newRow("thank you at -16.0") << u"Thank you."_s << -16.0f << QString();
        QTest::newRow("shouted with spaces") << u"THANK   YOU!"_s << -30.0f << hallucination;
        QTest::newRow("hyphen joins") << u"Thank-you"_s << -30.0f << QString();
        QTest::newRow("you") << u"you"_s << -30.0f << hallucination;
        QTest::newRow("you know") << u"You know"_s << -30.0f << QString();
        QTest::newRow("line break is no separator") << u"thank\nyou"_s << -30.0f << QString();
        QTest::newRow("Dutch credit")
            << u"Ondertiteling door de Amara.org gemeenschap"_s << -30.0f << hallucination;
        QTest::newRow("Dutch credit, other verb")
            << u"Ondertiteld door de Amara.org gemeenschap"_s << -30.0f << hallucination;
        QTest::newRow("German credit")
            << u"Untertitel der Amara.org-Community"_s << -30.0f << hallucination;
        QTest::newRow("Dutch thanks") << u"Bedankt voor het kijken!"_s << -30.0f << hallucination;
        QTest::newRow("Unicode quotes and dashes")
            << u"\u201cThank you\u2014\u201d \u00bfyou?"_s << -30.0f << QString();
        QTest::newRow("Unicode punctuation around")
            << u"\u00a1\u201cThanks for watching\u2026\u201d"_s << -30.0f << hallucination;
        QTest::newRow("NaN level") << u"Thank you."_s << notANumber << QString();
    }

    void answerGates()
    {
        QFETCH(QString, transcript);
        QFETCH(float, level);
        QFETCH(QString, line);
        std::optional<QString> rejected = blankGate(transcript);
        if (!rejected)
            rejected = hallucinationGate(transcript, level);
        QCOMPARE(rejected.value_or(QString()), line);
    }

    void multipartBody_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QByteArray>("tail");
        const auto part = [](const QByteArray &name, const QByteArray &value) {
            return "--B\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
                   "\r\n";
        };
        QTest::newRow("auto: two parts") << u"auto"_s << QString() << QString() << QByteArray();
        QTest::newRow("nl: three parts")
            << u"nl"_s << QString() << QString() << part("language", "nl");
        QTest::newRow("unknown code sent as stored")
            << u"x\u00ff"_s << QString() << QString() << part("language", "x\xc3\xbf");
        QTest::newRow("vocabulary as the prompt")
            << u"nl"_s << u"Kubernetes, Anne\u00e9"_s << QString()
            << part("language", "nl") + part("prompt", "Kubernetes, Anne\xc3\xa9");
        QTest::newRow("OpenAI-compatible: the model's name")
            << u"auto"_s << u"Kubernetes"_s << u"whisper-1"_s
            << part("model", "whisper-1") + part("prompt", "Kubernetes");
    }

    void multipartBody()
    {
        QFETCH(QString, language);
        QFETCH(QString, prompt);
        QFETCH(QString, model);
        QFETCH(QByteArray, tail);
        const QByteArray wav("RIFF\0\r\n--B\r\n", 13); // the file's bytes go in untouched
        const QByteArray file =
            "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"recording.wav\"\r\n"
            "Content-Type: audio/wav\r\n\r\n" +
            wav + "\r\n";
        const QByteArray format =
            "--B\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\njson\r\n";
        // The model's part comes before the format, the rest after it.
        QByteArray expected = file;
        QByteArray rest = tail;
        if (!model.isEmpty()) {
            const qsizetype end = tail.indexOf("--B", 3);
            expected += tail.left(end);
            rest = tail.mid(end);
        }
        expected += format + rest + "--B--\r\n";
        QCOMPARE(inferenceBody(u"B"_s, wav, language, prompt, model), expected);
    }

    // Without a secret service the key is kept in a file only the user can
    // read, written whole; removing the key removes the file.
    void apiKeyWithoutSecretService()
    {
        QString said = u"unset"_s;
        storeApiKey(u" sk-test-1 "_s, u"https://a:1"_s,
                    [&](const QString &outcome) { said = outcome; });
        QTRY_VERIFY(said != u"unset"_s);
        QVERIFY2(said.startsWith(u"No secret service is running"_s), qPrintable(said));
        QCOMPARE(apiKeyStore(), KeyStore::PrivateFile);
        QFile file(apiKeyFilePath());
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(apiKeyFilePath()).constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, 0600u);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), "sk-test-1"_ba);
        QByteArray used;
        withApiKey(u"https://a:1"_s, [&](const QByteArray &key) { used = key; });
        QCOMPARE(used, "sk-test-1"_ba);
        // Given for one server, it goes to no other.
        withApiKey(u"https://b:2"_s, [&](const QByteArray &key) { used = key; });
        QCOMPARE(used, QByteArray());
        QCOMPARE(apiKeyWhereabouts(u"https://b:2"_s),
                 u"The key stored for https://a:1 is not sent to https://b:2: enter this "
                 "server's key."_s);
        QVERIFY(logMessagesIn(logPath).filter(u"sk-test-1"_s).isEmpty());

        said = u"unset"_s;
        storeApiKey({}, u"https://b:2"_s, [&](const QString &outcome) { said = outcome; });
        QTRY_VERIFY(said.isEmpty());
        QVERIFY(!QFile::exists(apiKeyFilePath()));
        QVERIFY(!hasApiKey());
        QVERIFY(!preferenceValue(prefServerKeyOrigin).isValid());
        // A keyring that refused the removal still holds the key: it is not
        // reported gone (it would come back at the next start).
        QVERIFY(keyRemoved(QKeychain::NoError, KeyStore::SecretService));
        QVERIFY(keyRemoved(QKeychain::EntryNotFound, KeyStore::SecretService));
        QVERIFY(keyRemoved(QKeychain::NoBackendAvailable, KeyStore::PrivateFile));
        QVERIFY(!keyRemoved(QKeychain::AccessDenied, KeyStore::SecretService));
        QVERIFY(!keyRemoved(QKeychain::OtherError, KeyStore::SecretService));
        QVERIFY(!keyRemoved(QKeychain::AccessDeniedByUser, KeyStore::PrivateFile));
    }

    // What is sent of the vocabulary, and which answers read it back.
    void vocabulary_data()
    {
        QTest::addColumn<QString>("vocabulary");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<int>("left");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<float>("level");
        QTest::addColumn<bool>("echo");
        const QString words = u"Kubernetes\n  Anneke Janssen ;\n\nParlotta, k3s"_s;
        const QString prompt = u"Kubernetes, Anneke Janssen, Parlotta, k3s"_s;
        QTest::newRow("the whole prompt")
            << words << prompt << 0 << prompt + u"."_s << -10.f << true;
        QTest::newRow("the whole prompt on near silence")
            << words << prompt << 0 << prompt << -45.f << true;
        QTest::newRow("three of four terms")
            << words << prompt << 0 << u"Anneke Janssen, Parlotta, k3s"_s << -10.f << true;
        QTest::newRow("two names said together")
            << words << prompt << 0 << u"janssen parlotta"_s << -10.f << false;
        QTest::newRow("one term said clearly")
            << words << prompt << 0 << u"Kubernetes."_s << -10.f << false;
        QTest::newRow("one term at a laptop microphone's level")
            << words << prompt << 0 << u"Anneke Janssen"_s << -30.f << false;
        QTest::newRow("one term on near silence")
            << words << prompt << 0 << u"Anneke Janssen"_s << -41.f << true;
        QTest::newRow("a sentence holding the terms")
            << words << prompt << 0 << u"Deploy Kubernetes, Anneke."_s << -30.f << false;
        QTest::newRow("words out of order")
            << words << prompt << 0 << u"Parlotta Janssen"_s << -30.f << false;
        QTest::newRow("no vocabulary")
            << QString() << QString() << 0 << u"Hello."_s << -30.f << false;
        const QString many = QString(u"Abcd "_s).repeated(120).trimmed(); // 599 characters
        QTest::newRow("cut at a word")
            << many << many.left(499) << 100 << u"abcd abcd"_s << -10.f << false;
        QTest::newRow("no space to cut at")
            << QString(600, u'x') << QString(500, u'x') << 100 << u"x"_s << -10.f << false;
    }

    void vocabulary()
    {
        QFETCH(QString, vocabulary);
        QFETCH(QString, answer);
        QFETCH(float, level);
        const Prompt prompt = vocabularyPrompt(vocabulary);
        QTEST(prompt.text, "prompt");
        QTEST(int(prompt.left), "left");
        const auto line = echoGate(answer, prompt.text, level);
        QTEST(line.has_value(), "echo");
        if (line)
            QCOMPARE(*line,
                     QString::asprintf("Transcript repeats the vocabulary (best avg %.1f dB), "
                                       "skipping paste",
                                       double(level)));
    }

    // How an address the user typed is used.
    // What transcribes, from the server choice, the active model and its file.
    void transcriptionTargets_data()
    {
        QTest::addColumn<QString>("server");   // "local", or another server's address
        QTest::addColumn<QString>("model");    // the active model; empty: none
        QTest::addColumn<int>("file");         // what its file holds (ModelEngine)
        QTest::addColumn<QString>("language"); // chosen in the menu
        QTest::addColumn<QString>("runs");     // the program supervised here; empty: none
        QTest::addColumn<QString>("sent");     // the form's language, prompt ("p") and model
        QTest::addColumn<QString>("problem");  // its start; empty: none
        const int whisper = int(ModelEngine::Whisper), parakeet = int(ModelEngine::Parakeet);
        const int unknown = int(ModelEngine::Unknown);
        const QString v3 = u"parakeet-tdt-0.6b-v3-q8_0"_s;
        QTest::newRow("whisper") << u"local"_s << u"base"_s << whisper << u"de"_s
                                 << u"whisper-server"_s << u"de p"_s << QString();
        QTest::newRow("parakeet, a language it knows")
            << u"local"_s << v3 << parakeet << u"de"_s << u"parakeet-server"_s << u"de"_s
            << QString();
        QTest::newRow("parakeet, a language it does not know")
            << u"local"_s << v3 << parakeet << u"ja"_s << u"parakeet-server"_s << u"auto"_s
            << QString();
        QTest::newRow("parakeet v2 is English only")
            << u"local"_s << u"parakeet-tdt-0.6b-v2-f16"_s << parakeet << u"fr"_s
            << u"parakeet-server"_s << u"auto"_s << QString();
        QTest::newRow("no model") << u"local"_s << QString() << unknown << u"auto"_s << QString()
                                  << u"auto p"_s << u"No model selected yet"_s;
        QTest::newRow("a Parakeet name on a whisper file")
            << u"local"_s << v3 << whisper << u"auto"_s << QString() << u"auto"_s
            << u"the file of model parakeet-tdt-0.6b-v3-q8_0 holds a whisper model, not a "
               "Parakeet model"_s;
        QTest::newRow("a whisper name on no model file: the server says what is wrong")
            << u"local"_s << u"small"_s << unknown << u"auto"_s << u"whisper-server"_s
            << u"auto p"_s << QString();
        QTest::newRow("a whisper name on a Parakeet file")
            << u"local"_s << u"small"_s << parakeet << u"auto"_s << QString() << u"auto p"_s
            << u"the file of model small holds a Parakeet model, not a whisper model"_s;
        QTest::newRow("another whisper.cpp server, whatever the model here")
            << u"https://asr.example.com"_s << v3 << parakeet << u"ja"_s << QString() << u"ja p"_s
            << QString();
        QTest::newRow("a tunnel on this computer")
            << u"http://localhost:9000"_s << QString() << unknown << u"auto"_s << QString()
            << u"auto p"_s << QString();
        QTest::newRow("an OpenAI-compatible server")
            << u"https://api.example.com/v1"_s << QString() << unknown << u"auto"_s << QString()
            << u"auto p whisper-1"_s << QString();
        QTest::newRow("an address that cannot be used")
            << u"ftp://example.com"_s << QString() << unknown << u"auto"_s << QString()
            << u"auto p"_s << u"The address must start with https://"_s;
    }
    void transcriptionTargets()
    {
        QFETCH(QString, server);
        QFETCH(QString, model);
        QFETCH(int, file);
        QFETCH(QString, language);
        TargetInputs inputs;
        inputs.remote = server != u"local";
        inputs.address = server;
        inputs.remoteModel = u"whisper-1"_s;
        if (!model.isEmpty())
            inputs.modelName = model;
        inputs.modelPath = u"/models/current.bin"_s;
        inputs.fileEngine = ModelEngine(file);
        inputs.languageCode = language;
        inputs.whisperExecutable = u"/app/whisper-server"_s;
        inputs.parakeetExecutable = u"/app/parakeet-server"_s;
        const TranscriptionTarget target = transcriptionTarget(inputs);

        const QString runs = target.localServer ? target.localServer->program : QString();
        QTEST(runs, "runs");
        QStringList sent = {target.languageCode};
        if (target.sendsPrompt)
            sent << u"p"_s;
        if (!target.formModel.isEmpty())
            sent << target.formModel;
        QTEST(sent.join(u' '), "sent");
        QFETCH(QString, problem);
        QVERIFY2(problem.isEmpty() ? target.problem.isEmpty() : target.problem.startsWith(problem),
                 qPrintable(target.problem));
        // Only another server gets the key, and only it has no program here.
        QCOMPARE(target.sendsKey, inputs.remote);
        QCOMPARE(target.engine == TranscriptionEngine::Remote, inputs.remote);
        // The request: ours waits as long as it computes; another is held to its
        // limits; a port here is checked for another user's listener, never proxied.
        const RequestShape shape = target.requestShape(3);
        const bool here = !inputs.remote || server.contains(u"localhost"_s);
        QCOMPARE(shape.ownServer, !inputs.remote);
        QCOMPARE(shape.timeoutMs, inputs.remote ? remoteTimeoutMs(3) : 0);
        QCOMPARE(shape.direct, here);
        QCOMPARE(shape.checkedPort.value_or(0),
                 !here           ? 0
                 : inputs.remote ? 9000
                                 : QUrl(inferenceUrl).port()); // this test's stub
        QCOMPARE(shape.protocols, QByteArray(server.startsWith(u"https"_s) ? "https"
                                             : inputs.remote               ? "http,https"
                                                                           : "http"));
        if (target.localServer) {
            const QStringList arguments = target.localServer->arguments;
            QCOMPARE(arguments.mid(0, 8),
                     (QStringList{"--host", "127.0.0.1", "--port", "8178", "--model",
                                  "/models/current.bin", "--threads", "8"}));
            // whisper-server's own: Parakeet has no timestamps nor a fixed language.
            QCOMPARE(arguments.contains(u"--no-timestamps"_s), runs == u"whisper-server");
            QCOMPARE(target.localServer->executable, u"/app/"_s + runs);
        }
    }

    void serverAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("accepted");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("openAI");
        QTest::addColumn<QString>("problem"); // its start
        const QString none;
        QTest::newRow("https, no path") << u"https://gpu.lan:8443"_s << none
                                        << u"https://gpu.lan:8443/inference"_s << false << none;
        QTest::newRow("whisper-server's --inference-path")
            << u" https://gpu.lan/whisper/ "_s << none << u"https://gpu.lan/whisper"_s << false
            << none;
        QTest::newRow("OpenAI base")
            << u"https://api.example.com/v1/"_s << none
            << u"https://api.example.com/v1/audio/transcriptions"_s << true << none;
        QTest::newRow("OpenAI endpoint, query kept")
            << u"https://h/openai/v1/audio/transcriptions?api-version=2"_s << none
            << u"https://h/openai/v1/audio/transcriptions?api-version=2"_s << true << none;
        QTest::newRow("plain http on loopback")
            << u"http://127.0.0.1:8179"_s << none << u"http://127.0.0.1:8179/inference"_s << false
            << none;
        QTest::newRow("plain http on ::1") << u"http://[::1]:8179/inference"_s << none
                                           << u"http://[::1]:8179/inference"_s << false << none;
        QTest::newRow("plain http to localhost")
            << u"http://localhost:8179"_s << none << u"http://localhost:8179/inference"_s << false
            << none;
        QTest::newRow("plain http elsewhere")
            << u"http://gpu.lan:8178"_s << none << u"http://gpu.lan:8178/inference"_s << false
            << u"Plain http sends"_s;
        QTest::newRow("plain http elsewhere, accepted")
            << u"http://gpu.lan:8178"_s << u"http://gpu.lan:8178"_s
            << u"http://gpu.lan:8178/inference"_s << false << none;
        QTest::newRow("accepted for another port")
            << u"http://gpu.lan:8179"_s << u"http://gpu.lan:8178"_s
            << u"http://gpu.lan:8179/inference"_s << false << u"Plain http sends"_s;
        QTest::newRow("a name, not a loopback address")
            << u"http://127.0.0.1.example.com"_s << none
            << u"http://127.0.0.1.example.com/inference"_s << false << u"Plain http sends"_s;
        QTest::newRow("empty") << u"  "_s << none << none << false << u"Enter"_s;
        QTest::newRow("no scheme")
            << u"gpu.lan:8178"_s << none << none << false << u"The address must start"_s;
        QTest::newRow("ftp") << u"ftp://gpu.lan"_s << none << none << false
                             << u"The address must start"_s;
        QTest::newRow("key in the address")
            << u"https://user:sk-secret@gpu.lan"_s << none << none << false << u"Put the API key"_s;
    }

    void serverAddresses()
    {
        QFETCH(QString, address);
        QFETCH(QString, accepted);
        QFETCH(QString, url);
        QFETCH(bool, openAI);
        QFETCH(QString, problem);
        const ServerEndpoint endpoint = serverEndpoint(address, accepted);
        QVERIFY2(problem.isEmpty() ? endpoint.problem.isEmpty()
                                   : endpoint.problem.startsWith(problem),
                 qPrintable(endpoint.problem));
        if (!url.isEmpty())
            QCOMPARE(endpoint.url, url);
        QCOMPARE(endpoint.protocol == ServerProtocol::OpenAI, openAI);
        QCOMPARE(endpoint.needsPlainHttpConsent, problem.startsWith(u"Plain"_s));
    }

    // Each way another server fails, in the menu's words.
    void serverFailures_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("osError");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("summary"); // empty: no failure
        const QString s = u"The transcription server "_s;
        QTest::newRow("2xx") << 0 << 0 << 201 << QString();
        QTest::newRow("refused") << int(CURLE_COULDNT_CONNECT) << ECONNREFUSED << 0
                                 << s + u"refused the connection"_s;
        QTest::newRow("no route") << int(CURLE_COULDNT_CONNECT) << EHOSTUNREACH << 0
                                  << s + u"is unreachable"_s;
        QTest::newRow("no such host")
            << int(CURLE_COULDNT_RESOLVE_HOST) << 0 << 0 << s + u"is unreachable"_s;
        QTest::newRow("connection dropped")
            << int(CURLE_GOT_NOTHING) << 0 << 0 << s + u"is unreachable"_s;
        QTest::newRow("timeout") << int(CURLE_OPERATION_TIMEDOUT) << 0 << 0
                                 << s + u"did not answer in time"_s;
        QTest::newRow("untrusted certificate") << int(CURLE_PEER_FAILED_VERIFICATION) << 0 << 0
                                               << u"The transcription server's certificate is not "
                                                  u"trusted"_s;
        QTest::newRow("redirect to http")
            << int(CURLE_UNSUPPORTED_PROTOCOL) << 0 << 0 << s + u"redirected to plain http"_s;
        QTest::newRow("401") << 0 << 0 << 401 << s + u"refused the API key"_s;
        QTest::newRow("403") << 0 << 0 << 403 << s + u"refused the API key"_s;
        QTest::newRow("404: the path is wrong") << 0 << 0 << 404 << s + u"answered HTTP 404"_s;
        QTest::newRow("500") << 0 << 0 << 500 << s + u"failed (HTTP 500)"_s;
        QTest::newRow("502 from a proxy") << 0 << 0 << 502 << s + u"failed (HTTP 502)"_s;
    }

    void serverFailures()
    {
        QFETCH(int, code);
        QFETCH(int, osError);
        QFETCH(int, status);
        const ServerFailure failure =
            describeServerFailure(u"https://h:1"_s, code, u"curl says"_s, osError, status, 24000);
        QTEST(failure.summary, "summary");
        QCOMPARE(failure.logLine.isEmpty(), failure.summary.isEmpty());
        if (!failure.logLine.isEmpty())
            QVERIFY(
                failure.logLine.startsWith(u"Transcription failed: the server at https://h:1 "_s));
        if (code == CURLE_OPERATION_TIMEDOUT)
            QVERIFY(failure.logLine.endsWith(u"did not answer within 24 s"_s));
    }

    // Only {"text": …} is a transcript: a login page, a JSON error or
    // anything else is not pasted.
    void transcriptFromAnswer_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QString>("problem");
        const QString notOne = u"answered something that is not a transcript"_s;
        QTest::newRow("leading space, trailing line feed")
            << "{\"text\":\" Hello world.\\n\"}"_ba << u"Hello world."_s << QString();
        QTest::newRow("three 30-second windows")
            << "{\"text\":\" Hello world.\\n Hello world.\\r\\n\\n Hello world.\"}"_ba
            << u"Hello world. Hello world. Hello world."_s << QString();
        QTest::newRow("UTF-8") << "{\"text\": \" caf\xc3\xa9 \\u2192\\r\\n\"}"_ba
                               << u"caf\u00e9 \u2192"_s << QString();
        QTest::newRow("silence") << "{\"text\":\"\"}"_ba << QString() << QString();
        QTest::newRow("the plain text form") << " Hello world.\n"_ba << QString() << notOne;
        QTest::newRow("a login page")
            << "<!DOCTYPE html><title>Sign in</title>"_ba << QString() << notOne;
        QTest::newRow("whisper.cpp's error")
            << "{\"error\":\"failed to process audio\"}"_ba << QString()
            << u"answered an error: failed to process audio"_s;
        QTest::newRow("OpenAI's error, status 200")
            << "{\"error\":{\"message\":\"You exceeded your\\n current quota\","
               "\"type\":\"insufficient_quota\"}}"_ba
            << QString() << u"answered an error: You exceeded your current quota"_s;
        QTest::newRow("text that is not a string") << "{\"text\":3}"_ba << QString() << notOne;
    }

    void transcriptFromAnswer()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, transcript);
        QFETCH(QString, problem);
        const TranscriptAnswer answer = parlotta::transcriptFromAnswer(body);
        QCOMPARE(answer.transcript.has_value(), problem.isEmpty());
        QCOMPARE(answer.transcript.value_or(QString()), transcript);
        QCOMPARE(answer.problem, problem);
        // Not UTF-8 inside: nothing.
        QCOMPARE(transcriptFromBody("abc \xff def"_ba), QString());
    }

    // A short dictation goes to older servers as at least a second: silence
    // is added; a second or more, and what is not a WAV, go as they are.
    void paddedToOneSecond_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<int>("sent");
        QTest::newRow("0.6 s") << 9600 << 16000;
        QTest::newRow("one second") << 16000 << 16000;
        QTest::newRow("two seconds") << 32000 << 32000;
    }
    void paddedToOneSecond()
    {
        QFETCH(int, samples);
        QFETCH(int, sent);
        const QByteArray speech(samples * 2, '\x11');
        const std::optional<WavAudio> padded =
            parseWav(parlotta::paddedToOneSecond(wavHeader(quint32(speech.size())) + speech));
        QVERIFY(padded);
        QCOMPARE(padded->samples.size(), sent * 2);
        QVERIFY(padded->samples.startsWith(speech));
        QCOMPARE(padded->samples.count('\0'), (sent - samples) * 2);
        QCOMPARE(parlotta::paddedToOneSecond("not a WAV"_ba), "not a WAV"_ba);
    }

    void averagePower_data()
    {
        QTest::addColumn<int>("amplitude");
        QTest::addColumn<bool>("sine");
        QTest::addColumn<float>("db");
        QTest::newRow("digital silence") << 0 << false << -160.0f;
        QTest::newRow("full-scale square") << 32767 << false << 0.0f;
        QTest::newRow("full-scale sine") << 32767 << true << -3.01f;
        QTest::newRow("half-scale square") << 16384 << false << -6.02f;
        QTest::newRow("one step") << 1 << false << -90.31f;
    }

    void averagePower()
    {
        QFETCH(int, amplitude);
        QFETCH(bool, sine);
        QFETCH(float, db);
        std::vector<std::int16_t> samples(1600);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = std::int16_t(
                sine ? std::lround(amplitude * std::sin(2 * M_PI * 400 * double(i) / 16000))
                     : (i % 2 ? amplitude : -amplitude));
        QVERIFY(std::abs(averagePowerDb(samples.data(), samples.size()) - db) < 0.05f);
        QCOMPARE(averagePowerDb(samples.data(), 0), -160.0f);
    }

    void pasteKeystrokeByWindowClass_data()
    {
        using K = KeyInjector::Keystroke;
        QTest::addColumn<QByteArray>("instance");
        QTest::addColumn<QByteArray>("className");
        QTest::addColumn<K>("keystroke");
        QTest::newRow("xterm") << QByteArray("xterm") << QByteArray("XTerm") << K::ShiftInsert;
        QTest::newRow("konsole by class")
            << QByteArray("x") << QByteArray("konsole") << K::ControlShiftV;
        QTest::newRow("editor") << QByteArray("gedit") << QByteArray("Gedit") << K::ControlV;
        QTest::newRow("nothing") << QByteArray() << QByteArray() << K::ControlV;
    }

    void pasteKeystrokeByWindowClass()
    {
        QFETCH(QByteArray, instance);
        QFETCH(QByteArray, className);
        QTEST(pasteKeystrokeForWindowClass(instance, className), "keystroke");
    }

    // When the paste target has read the transcript, on every backend.
    void transcriptReads_data()
    {
        QTest::addColumn<bool>("transcript"); // false: the user's own content given back
        QTest::addColumn<int>("reads");
        QTest::addColumn<bool>("graceOver");
        QTest::addColumn<bool>("servedAgain"); // new content after the reads
        QTest::addColumn<bool>("read");
        QTest::newRow("not read yet") << true << 0 << true << false << false;
        QTest::newRow("read, a second format may follow") << true << 1 << false << false << false;
        QTest::newRow("read") << true << 2 << true << false << true;
        QTest::newRow("reads of the user's content") << false << 1 << true << false << false;
        QTest::newRow("reads of the content before") << true << 1 << true << true << false;
    }
    void transcriptReads()
    {
        QFETCH(bool, transcript);
        QFETCH(int, reads);
        QFETCH(bool, graceOver);
        QFETCH(bool, servedAgain);
        TranscriptReads served;
        served.serve(transcript);
        for (int i = 0; i < reads; ++i)
            served.noteRead();
        if (servedAgain)
            served.serve(true);
        if (graceOver)
            QTest::qSleep(graceAfterReadMs + 10);
        QTEST(served.pasteRead(), "read");
    }

    // Keys: C Control, S Shift, V the key that types v, I Insert, A right Alt
    // held by the user; "+" down, "-" up.
    void keystrokeEvents_data()
    {
        using K = KeyInjector::Keystroke;
        QTest::addColumn<K>("keystroke");
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("events");
        QTest::newRow("Control+V") << K::ControlV << u""_s << u"+C +V -V -C"_s;
        QTest::newRow("terminal") << K::ControlShiftV << u""_s << u"+C +S +V -V -S -C"_s;
        QTest::newRow("Shift+Insert") << K::ShiftInsert << u""_s << u"+S +I -I -S"_s;
        QTest::newRow("hotkey held: lifted around it")
            << K::ControlV << u"A"_s << u"-A +C +V -V -C +A"_s;
        QTest::newRow("Control held: ours is pressed anew")
            << K::ControlShiftV << u"C"_s << u"-C +C +S +V -V -S -C +C"_s;
    }
    void keystrokeEvents()
    {
        QFETCH(KeyInjector::Keystroke, keystroke);
        QFETCH(QString, held);
        const QString names = u"CSVIA"_s;
        QList<int> heldKeys;
        for (QChar name : held)
            heldKeys << int(names.indexOf(name));
        const int key = keystroke == KeyInjector::Keystroke::ShiftInsert ? 3 : 2;
        QStringList got;
        for (const KeyEvent &event : parlotta::keystrokeEvents(keystroke, {key, 0, 1}, heldKeys))
            got << (event.pressed ? u"+"_s : u"-"_s) + names[event.key];
        QTEST(got.join(u' '), "events");
    }
};

int main(int argc, char *argv[])
{
    QTemporaryDir config; // preferences of a fresh account: language "auto"
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("HOME", config.path().toLocal8Bit());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"); // no secret service
    QCoreApplication app(argc, argv);
    TestDictationPipeline test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dictation_pipeline.moc"
