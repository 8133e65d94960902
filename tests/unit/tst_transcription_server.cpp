// What goes to a transcription server and what comes back, as pure rules: the
// form, the vocabulary's prompt, where each engine's request goes and how,
// another server's address and failures, the answer read as a transcript, and
// the API key kept without a secret service.
#include "core/log.h"
#include "core/preferences.h"
#include "core/runtime_files.h"
#include "dictation/inference_request.h"
#include "dictation/multipart.h"
#include "dictation/transcription_server.h"
#include "dictation/transcription_target.h"
#include "dictation/vocabulary.h"
#include "fake_platform.h"
#include "platform/wav.h"
#include "secrets/api_key.h"
#include "test_helpers.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <curl/curl.h>
#include <qt6keychain/keychain.h>
#include <sys/stat.h>

using namespace parlotta;

class TestTranscriptionServer : public QObject {
    Q_OBJECT

    QTemporaryDir runtime;

  private Q_SLOTS:
    void initTestCase()
    {
        moveRuntimeFiles(runtime.filePath(u"parlotta"_s));
        QString error;
        QVERIFY2(prepareRuntimeDir(commandDir, &error) && openLog(logPath, &error),
                 qPrintable(error));
    }

    void init()
    {
        fake::reset();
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
};

PARLOTTA_FRESH_ACCOUNT_MAIN(TestTranscriptionServer)

#include "tst_transcription_server.moc"
