/*
 * Checks that BuildCommandLine turns WatermarkOptions and two paths into one shell command text
 * for ffmpeg, and that EncoderProgram picks how that program is named. Data-driven rows compare
 * the exact text for plain values and decide when an image is used or reported missing. Other
 * tests run the built command through RunConsoleCommand: once with printf as the program to see
 * the arguments the shell delivers, and once with ffmpeg itself to compare what drawtext draws.
 * The member folder m_dir is shared by the rows of the first two tests, which recreate their image
 * file in it before each row.
 */
#include "support/clips.h"
#include "watermark/commandline.h"
#include "watermark/consolelog.h"
#include "watermark/consolechild.h"

#include "support/coretesting.h"

#include <QTemporaryDir>

// Each private slot is a Qt Test case; a slot with a _data partner runs once per row added there.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void plainValuesGiveTheUsualText_data();
    void plainValuesGiveTheUsualText();
    void imageDecision_data();
    void imageDecision();
    void shellSeesExactlyTheValues_data();
    void shellSeesExactlyTheValues();
    void textIsDrawnLiterally_data();
    void textIsDrawnLiterally();
    void odd_font_file_names_are_found();
    void encoderProgram();
    void relativeNamesBecomeAbsolute();

private:
    // Lives as long as the test object, so logo.png and file.png keep the same paths across rows
    // and are rewritten by each one.
    QTemporaryDir m_dir;
};

void TestCommandLine::plainValuesGiveTheUsualText_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("font");
    QTest::addColumn<int>("textCorner");
    QTest::addColumn<QString>("image"); // "@" stands for an existing logo
    QTest::addColumn<int>("imageCorner");
    QTest::addColumn<bool>("openH264");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("imageMissing");

    // With image "[None]" no second input is added, so the plain -filter:v form is used; text
    // corner 0 places the text at x=1:y=1.
    QTest::newRow("text only") << "/home/user/Videos/clip.mp4"
                               << "/home/user/Desktop/clip.mp4"
                               << "Sample" << 24 << "Font.ttf" << 0 << "[None]" << 0 << false
                               << "ffmpeg -y -i \"/home/user/Videos/clip.mp4\" -filter:v "
                                  "\"drawtext=fontsize=24:box=1:fontfile=Font.ttf:text='Sample':x=1:y=1\" "
                                  "\"/home/user/Desktop/clip.mp4\""
                               << false;
    // Text corner 3 gives x=(w-text_w):y=(h-text_h) and image corner 1 gives overlay=W-w-10:10;
    // the overlay comes before drawtext in -filter_complex, and OpenH264 adds -vcodec libopenh264
    // just before the output.
    QTest::newRow("image and OpenH264")
        << "/media/clips/holiday.avi"
        << "/media/out/holiday (2).mkv"
        << "My Channel" << 36 << "Sans.ttf" << 3 << "@" << 1 << true
        << "ffmpeg -y -i \"/media/clips/holiday.avi\" -i \"@\" -filter_complex "
           "\"overlay=W-w-10:10,drawtext=fontsize=36:box=1:fontfile=Sans.ttf:text='My "
           "Channel':x=(w-text_w):y=(h-text_h)\" -vcodec libopenh264 \"/media/out/holiday (2).mkv\""
        << false;
    // A path to no file is left out of the command and only raised as imageMissing; empty text
    // still gives text='', and text corner 2 gives x=1:y=(h-text_h).
    QTest::newRow("missing image, empty text")
        << "/home/user/Videos/a.mov"
        << "/out/a.mp4"
        << "" << 24 << "Font.ttf" << 2 << "/logos/gone.png" << 0 << false
        << "ffmpeg -y -i \"/home/user/Videos/a.mov\" -filter:v "
           "\"drawtext=fontsize=24:box=1:fontfile=Font.ttf:text='':x=1:y=(h-text_h)\" \"/out/a.mp4\""
        << true;
    // An empty image path means no image and is not reported missing; size 1 is passed through as
    // fontsize=1.
    QTest::newRow("sizes 1, corner top right")
        << "/v/a.mp4"
        << "/o/a.mp4"
        << "x" << 1 << "Font.ttf" << 1 << "" << 2 << false
        << "ffmpeg -y -i \"/v/a.mp4\" -filter:v "
           "\"drawtext=fontsize=1:box=1:fontfile=Font.ttf:text='x':x=(w-text_w):y=1\" \"/o/a.mp4\""
        << false;
    // Size 9999 passes through unchanged; image corner 2 gives overlay=10:H-h-10. With the rows
    // below, all four image corners are covered.
    QTest::newRow("size 9999, image bottom left")
        << "/v/a.mp4"
        << "/o/a.mp4"
        << "x" << 9999 << "Font.ttf" << 0 << "@" << 2 << false
        << "ffmpeg -y -i \"/v/a.mp4\" -i \"@\" -filter_complex "
           "\"overlay=10:H-h-10,drawtext=fontsize=9999:box=1:fontfile=Font.ttf:text='x':x=1:y=1\" "
           "\"/o/a.mp4\""
        << false;
    QTest::newRow("image bottom right")
        << "/v/a.mp4"
        << "/o/a.mp4"
        << "x" << 24 << "Font.ttf" << 0 << "@" << 3 << false
        << "ffmpeg -y -i \"/v/a.mp4\" -i \"@\" -filter_complex "
           "\"overlay=W-w-10:H-h-10,drawtext=fontsize=24:box=1:fontfile=Font.ttf:text='x':x=1:y=1\" "
           "\"/o/a.mp4\""
        << false;
    QTest::newRow("image top left")
        << "/v/a.mp4"
        << "/o/a.mp4"
        << "x" << 24 << "Font.ttf" << 0 << "@" << 0 << false
        << "ffmpeg -y -i \"/v/a.mp4\" -i \"@\" -filter_complex "
           "\"overlay=10:10,drawtext=fontsize=24:box=1:fontfile=Font.ttf:text='x':x=1:y=1\" "
           "\"/o/a.mp4\""
        << false;
}

void TestCommandLine::plainValuesGiveTheUsualText()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QString, text);
    QFETCH(int, size);
    QFETCH(QString, font);
    QFETCH(int, textCorner);
    QFETCH(QString, image);
    QFETCH(int, imageCorner);
    QFETCH(bool, openH264);
    QFETCH(QString, expected);
    QFETCH(bool, imageMissing);

    // An empty file is enough: the rows expect it to be used as the image, so its existence is
    // what matters here.
    QVERIFY(m_dir.isValid());
    const QString logo = m_dir.path() + QStringLiteral("/logo.png");
    QFile f(logo);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();

    WatermarkOptions o;
    o.text = text;
    o.fontSize = size;
    o.fontFile = font;
    o.textCorner = Corner(textCorner);
    // Only the marker "@" is swapped for the real logo path; other values, such as "[None]", reach
    // BuildCommandLine as written.
    o.imagePath = image == QStringLiteral("@") ? logo : image;
    o.imageCorner = Corner(imageCorner);
    o.encoder = openH264 ? EncoderChoice::OpenH264 : EncoderChoice::Mpeg4;
    const CommandLine c = BuildCommandLine(input, output, o);
    // Only the quoted "@" is replaced, so the logo path in the expected text carries the same
    // quotes the command puts around it.
    QCOMPARE(c.text, QString(expected).replace(QStringLiteral("\"@\""), u'"' + logo + u'"'));
    QCOMPARE(c.imageMissing, imageMissing);
}

void TestCommandLine::imageDecision_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<bool>("used");
    QTest::addColumn<bool>("missing");
    // Only the exact "[None]" and the empty string mean no image; a different case or a leading
    // space is taken as a path that does not exist.
    QTest::newRow("[None]") << "[None]" << false << false;
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("lower case [none]") << "[none]" << false << true;
    QTest::newRow("[None] with a leading space") << " [None]" << false << true;
    // A folder exists but is not a file, so it is reported missing and not used.
    QTest::newRow("a folder") << "@dir" << false << true;
    QTest::newRow("a file") << "@file" << true << false;
}

void TestCommandLine::imageDecision()
{
    QFETCH(QString, image);
    QFETCH(bool, used);
    QFETCH(bool, missing);
    QVERIFY(m_dir.isValid());
    QFile f(m_dir.path() + QStringLiteral("/file.png"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    if (image == QStringLiteral("@dir"))
        image = m_dir.path();
    else if (image == QStringLiteral("@file"))
        image = f.fileName();
    WatermarkOptions o;
    o.imagePath = image;
    const CommandLine c = BuildCommandLine(QStringLiteral("/v/a.mp4"), QStringLiteral("/o/a.mp4"), o);
    QCOMPARE(c.imageMissing, missing);
    // One " -i " for the input, a second only when the image is added.
    QCOMPARE(c.text.count(QStringLiteral(" -i ")), used ? 2 : 1);
    QCOMPARE(c.text.contains(QStringLiteral("-filter_complex")), used);
}

// The shell must hand the encoder exactly these arguments: a stand-in
// encoder prints each argument followed by a zero byte.
void TestCommandLine::shellSeesExactlyTheValues_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    // If the shell ran the substitution, a file named canary would appear in the folder; the last
    // check looks for it.
    QTest::newRow("command substitution") << "$(touch canary).mp4"
                                          << "$(touch canary)";
    QTest::newRow("backquotes") << "`touch canary`.mp4"
                                << "`touch canary`";
    QTest::newRow("separators") << "a; touch canary & b | c.mp4"
                                << "a; touch canary && b";
    QTest::newRow("quotes") << "it's \"big\".mp4"
                            << "it's \"big\"";
    // Backslashes, including one before a double quote, must reach the program unchanged.
    QTest::newRow("backslashes") << "back\\slash\\\".mp4"
                                 << "\\\\\\";
    QTest::newRow("newline") << "two\nlines.mp4"
                             << "two\nlines";
    QTest::newRow("dollar variables") << "$HOME ${PATH}.mp4"
                                      << "$HOME";
    // Leading and trailing spaces and non-ASCII letters must survive quoting.
    QTest::newRow("spaces and letters") << "  Çağrı ünïcödé  .mp4"
                                        << "  Ça ğ  ";
}

void TestCommandLine::shellSeesExactlyTheValues()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WatermarkOptions o;
    o.text = text;
    const QString input = dir.path() + QStringLiteral("/in ") + name;
    const QString output = dir.path() + QStringLiteral("/out ") + name;
    // With printf '%s\000' as the program, the shell prints each argument it hands over followed
    // by a zero byte, so the log holds exactly what the encoder would get.
    const CommandLine c = BuildCommandLine(input, output, o, QStringLiteral("printf '%s\\000'"));
    ConsoleLog log;
    RunConsoleCommand(c.text, dir.path(), log);
    // Keeps only the output between the line after the commencing banner and the completed banner,
    // then splits it at each zero character.
    const QStringList args = log.text()
                                 .section(QString::fromLatin1(CommencingLine) + u'\n', 1)
                                 .section(QString::fromLatin1(CompletedLine), 0, 0)
                                 .split(QChar(0));
    QCOMPARE(args.size(), 7); // six arguments and the rest after the last zero
    QCOMPARE(args[0], QStringLiteral("-y"));
    QCOMPARE(args[1], QStringLiteral("-i"));
    QCOMPARE(args[2], input);
    QCOMPARE(args[3], QStringLiteral("-filter:v"));
    // The filter argument must equal TextFilter(o) after the shell strips its quoting, so
    // TextFilter gives the value the command line quotes.
    QCOMPARE(args[4], TextFilter(o));
    QCOMPARE(args[5], output);
    QVERIFY(!QFile::exists(dir.path() + QStringLiteral("/canary")));
}

// What drawtext draws from the escaped text= must be what it draws from the
// same text read from a file without expansion.
void TestCommandLine::textIsDrawnLiterally_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("quote") << "it's";
    QTest::newRow("only quotes") << "''";
    QTest::newRow("colon") << "a:b::c";
    QTest::newRow("backslash") << "a\\b\\\\c\\";
    QTest::newRow("percent") << "100% sure";
    QTest::newRow("trailing percent") << "50%";
    // drawtext expands %{...} unless told otherwise, so these must come out as the characters
    // themselves.
    QTest::newRow("function") << "%{localtime} %{n}";
    QTest::newRow("filter separators") << "a,b;c[d]e{f}";
    QTest::newRow("blanks at both ends") << "  padded  ";
    QTest::newRow("tab at the end") << "tab\t";
    QTest::newRow("non-ASCII") << "Ünïcödé ğş";
    QTest::newRow("shell") << "$(touch canary) `touch canary` \"q\"";
    QTest::newRow("everything") << " ' : \\ % %{pts} , ; [ ] { } \" $ ` ";
}

void TestCommandLine::textIsDrawnLiterally()
{
    QFETCH(QString, text);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString work = dir.path();
    QVERIFY(Clips::prepareWorkFolder(work));
    const QString input = work + QStringLiteral("/in.png");
    // A PNG is used as input so that both outputs are single images whose bytes can be compared.
    QVERIFY(Clips::makeImage(input, QStringLiteral("0x336699"), 160, 120));

    WatermarkOptions o;
    o.text = text;
    // Bottom right gives x=(w-text_w):y=(h-text_h), as in the reference filter below; the other
    // options keep their defaults, which that filter must match for the two images to be equal
    // byte for byte.
    o.textCorner = Corner::BottomRight;
    const QString viaText = work + QStringLiteral("/text.png");
    ConsoleLog log;
    const RunResult r = RunConsoleCommand(BuildCommandLine(input, viaText, o).text, work, log);
    QVERIFY2(r.exitCode == 0, qPrintable(log.text()));

    QFile textFile(work + QStringLiteral("/t.txt"));
    QVERIFY(textFile.open(QIODevice::WriteOnly));
    textFile.write(text.toUtf8());
    textFile.close();
    const QString viaFile = work + QStringLiteral("/file.png");
    QString out;
    // The reference runs ffmpeg without a shell and reads the text from t.txt with expansion=none,
    // so no escaping is involved; -v error keeps its output short.
    QCOMPARE(Clips::run(QStringLiteral("ffmpeg"),
                        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                         QStringLiteral("-i"), input, QStringLiteral("-vf"),
                         QStringLiteral("drawtext=fontsize=24:box=1:fontfile=Font.ttf:textfile=t."
                                        "txt:expansion=none:x=(w-text_w):y=(h-text_h)"),
                         viaFile},
                        &out, work),
             0);
    QFile a(viaText), b(viaFile), plain(input);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    const QByteArray drawn = a.readAll();
    QVERIFY(!drawn.isEmpty());
    // Equal PNG bytes mean the escaped text= drew the same glyphs as the literal file.
    QCOMPARE(drawn, b.readAll());
    QVERIFY(!QFile::exists(work + QStringLiteral("/canary")));
}

void TestCommandLine::odd_font_file_names_are_found()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString work = dir.path();
    // Spaces at both ends, a quote, colon, comma, semicolon, brackets, backslash, percent sign and
    // $( ) in one name, each special to the filter syntax or the shell.
    const QString font = QStringLiteral(" it's a:b,c;d[e]\\f%g$(x).ttf ");
    QVERIFY(QFile::copy(Testing::programFolder() + QStringLiteral("/Font.ttf"), work + u'/' + font));
    const QString input = work + QStringLiteral("/in.png");
    QVERIFY(Clips::makeImage(input, QStringLiteral("black"), 160, 120));
    WatermarkOptions o;
    o.text = QStringLiteral("Font");
    o.fontFile = font;
    ConsoleLog log;
    const RunResult r =
        RunConsoleCommand(BuildCommandLine(input, work + QStringLiteral("/out.png"), o).text, work, log);
    QVERIFY2(r.exitCode == 0, qPrintable(log.text()));
    // Found by its own name: no fallback to another font was needed.
    // A font the encoder cannot open makes it say which one it took instead.
    QVERIFY2(!log.text().contains(QStringLiteral("Using \"")), qPrintable(log.text()));
}

void TestCommandLine::encoderProgram()
{
    QTemporaryDir program, work;
    QVERIFY(program.isValid() && work.isValid());
    // Without an ffmpeg file in the program folder the bare name is used.
    QCOMPARE(EncoderProgram(program.path(), program.path()), QStringLiteral("ffmpeg"));
    QFile exe(program.path() + QStringLiteral("/ffmpeg"));
    QVERIFY(exe.open(QIODevice::WriteOnly));
    exe.close();
    // A file that cannot be executed does not count.
    QCOMPARE(EncoderProgram(program.path(), program.path()), QStringLiteral("ffmpeg"));
    exe.setPermissions(exe.permissions() | QFile::ExeOwner);
    // An executable file in a program folder that is also the working folder is named relative to
    // it.
    QCOMPARE(EncoderProgram(program.path(), program.path()), QStringLiteral("./ffmpeg"));
    // From another working folder the program gets its absolute path, in double quotes.
    QCOMPARE(EncoderProgram(program.path(), work.path()),
             u'"' + program.path() + QStringLiteral("/ffmpeg\""));
}

void TestCommandLine::relativeNamesBecomeAbsolute()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString old = QDir::currentPath();
    // Relative names are resolved against the current folder when the command is built.
    QVERIFY(QDir::setCurrent(dir.path()));
    // A leading "-" and a "concat:" prefix are read by ffmpeg as an option and a protocol unless
    // the name is made absolute.
    QFile logo(QStringLiteral("-logo.png"));
    QVERIFY(logo.open(QIODevice::WriteOnly));
    logo.close();
    WatermarkOptions o;
    o.text = QStringLiteral("x");
    o.imagePath = QStringLiteral("-logo.png");
    const CommandLine c =
        BuildCommandLine(QStringLiteral("concat:a.mp4|b.mp4"), QStringLiteral("-out.mp4"), o);
    // Restored before any check, so a failing check does not leave the whole test run in the
    // temporary folder.
    QDir::setCurrent(old);
    // absolutePath gives the form the built command is expected to contain.
    const QString here = QDir(dir.path()).absolutePath();
    QVERIFY(!c.imageMissing);
    QVERIFY2(c.text.contains(QStringLiteral("-i \"%1/concat:a.mp4|b.mp4\" -i \"%1/-logo.png\"").arg(here)),
             qPrintable(c.text));
    QVERIFY2(c.text.endsWith(QStringLiteral(" \"%1/-out.mp4\"").arg(here)), qPrintable(c.text));
}

STAMPREEL_CORE_TEST_MAIN(TestCommandLine)
#include "test_commandline.moc"
