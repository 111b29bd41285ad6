/*
 * Builds the fixed-size feedback window, lets the user rate with a like or dislike panel, write a
 * comment and give an e-mail address, and posts all of it to a web service. Construction builds
 * the widgets, then setTexts fills in the translated texts; the panels' clicked signals go to
 * slots that select one and clear the other. send trims and checks the input, assembles key=value
 * fields and hands them to a background job while m_posting is set, during which closing is
 * refused. A trimmed "OK" reply gives a success box and closes the window, anything else a failure
 * box with the text kept.
 */
#include "feedbackwindow.h"

#include "online/messages.h"
#include "online/networkjob.h"
#include "online/postform.h"
#include "platform/desktop.h"
#include "platform/icons.h"
#include "platform/scaling.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>
#include <exception>

namespace {

// A lone carriage return, ending the rating line of the feedback field and, doubled, spacing the
// sentences of the result boxes.
constexpr QChar kCR(0x0D);

using Scaling::pixelFont;
using Scaling::scaled;

// The document stores its breaks as the Unicode separators, so they count as line breaks next to
// the two ASCII ones.
bool isLineBreak(QChar c)
{
    return c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c == QLatin1Char('\n') ||
           c == QLatin1Char('\r');
}

// The length a text takes once its line breaks are sent as carriage return
// plus line feed; a "\r\n" pair counts once.
int sentLength(const QString& text)
{
    int n = 0;
    // Example: "x\n\r\ny" gives 1 + 2 + 2 + 1 = 6, the pair being counted once through its line
    // feed.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            ++i;
        n += isLineBreak(text[i]) ? 2 : 1;
    }
    return n;
}

// The comment box: its limit counts the characters as they are sent, so a
// line break takes two. What would go past the limit is not inserted, as a
// limited edit control refuses it.
class LimitedCommentEdit : public QPlainTextEdit {
public:
    // m_limit is set once and checked by every way text enters: keys, pastes and drops, and
    // input-method commits.
    LimitedCommentEdit(int limit, QWidget* parent) : QPlainTextEdit(parent), m_limit(limit) {}

    // The longest beginning of text that still fits in place of the selection.
    QString fitting(const QString& text) const
    {
        const QTextCursor cursor = textCursor();
        // The selection is given back before measuring because inserted text replaces it. Example:
        // limit 10000, 10000 counted characters and a selected "abc" give room 3, so "wxyz" yields
        // "wxy".
        const int kept = sentLength(document()->toRawText()) - sentLength(cursor.selectedText());
        // If the box already holds more than the limit, room is negative and nothing fits.
        int room = m_limit - kept;
        qsizetype i = 0;
        while (i < text.size()) {
            // A "\r\n" pair is one line break, and the two halves of a
            // character beyond 16 bits are never parted.
            qsizetype step = 1;
            if (i + 1 < text.size() && ((text[i] == QLatin1Char('\r') && text[i + 1] == QLatin1Char('\n')) ||
                                        (text[i].isHighSurrogate() && text[i + 1].isLowSurrogate())))
                step = 2;
            // Each line break costs 2, "\r\n" pair included; a surrogate pair costs 2 and anything
            // else 1, just as sentLength counts them.
            const int cost = isLineBreak(text[i]) ? 2 : int(step);
            // Stopping at the first piece that does not fit keeps the result a prefix of text.
            if (cost > room)
                break;
            room -= cost;
            i += step;
        }
        return text.left(i);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Keys with Control, Alt or Meta are treated as shortcuts and always reach the base class,
        // so they keep working in a full box.
        const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        // Return and Enter are priced as one line break, whatever text the event reports.
        const QString text = enter ? QStringLiteral("\n") : event->text();
        // Codes below space and Delete (0x7F) insert nothing, so editing and moving keys are never
        // blocked by the limit.
        const bool inserts =
            !shortcut && !text.isEmpty() && (enter || text[0] >= QLatin1Char(' ')) && text[0] != QChar(0x7F);
        // A key that does not fit whole is accepted and dropped: nothing of it is inserted.
        if (inserts && fitting(text).size() < text.size()) {
            event->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }

    void insertFromMimeData(const QMimeData* source) override
    {
        // A paste or drop without text inserts nothing.
        if (!source->hasText())
            return;
        // A paste is cut at the limit, not refused: what fits is inserted and the rest is lost.
        const QString text = fitting(source->text());
        if (!text.isEmpty())
            insertPlainText(text);
    }

    void inputMethodEvent(QInputMethodEvent* event) override
    {
        // The commit is cut to what fits, keeping the replacement start and length the input
        // method asked for.
        const QString commit = event->commitString();
        const QString fit = fitting(commit);
        if (fit.size() < commit.size())
            event->setCommitString(fit, event->replacementStart(), event->replacementLength());
        QPlainTextEdit::inputMethodEvent(event);
    }

private:
    int m_limit;
};

// A push button whose image keeps a fixed distance from its left edge, the
// caption centred in the room to the right of the image.
class ImageButton : public QPushButton {
public:
    // The margin is used as given; buildControls passes a scaled value.
    explicit ImageButton(int imageMargin, QWidget* parent) : QPushButton(parent), m_imageMargin(imageMargin)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        const QString caption = option.text;
        const QIcon image = option.icon;
        // Caption and icon are cleared so the style paints only the bare button; both are then
        // drawn here at their own places.
        option.text.clear();
        option.icon = QIcon();
        painter.drawControl(QStyle::CE_PushButton, option);

        const QSize size = iconSize();
        const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
        // A disabled button gets the greyed image.
        const QPixmap pixmap = image.pixmap(size, devicePixelRatio(), mode);
        // When the button is down, image and caption move by the style's press offsets.
        const int shift =
            isDown() ? style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this) : 0;
        const int shiftY = isDown() ? style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this) : 0;
        // The image is centred vertically: 33 minus 16 pixels, halved, puts its top at 8 before
        // any press shift.
        const int top = (height() - size.height()) / 2 + shiftY;
        painter.drawPixmap(m_imageMargin + shift, top, pixmap);

        const int textLeft = m_imageMargin + size.width();
        // The caption box runs from the image's right edge to one margin before the button's edge.
        // Example at scale 1: 5 + 16 = 21, so the box is 172 - 21 - 5 = 146 wide, and mnemonics
        // are underlined.
        const QRect textRect(textLeft + shift, shiftY, width() - textLeft - m_imageMargin, height());
        style()->drawItemText(&painter, textRect, Qt::AlignCenter | Qt::TextShowMnemonic, palette(),
                              isEnabled(), caption, QPalette::ButtonText);
    }

private:
    int m_imageMargin;
};

// A panel without bevel holding one row of controls.
QWidget* strip(QWidget* parent, const char* name, int height)
{
    // Owned by parent, with only its height fixed; the width comes from the layout that holds it.
    auto* w = new QWidget(parent);
    w->setObjectName(QLatin1String(name));
    w->setFixedHeight(scaled(height));
    return w;
}

} // namespace

FeedbackWindow::FeedbackWindow(Desktop& desktop, FeedbackProduct product, QString host, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_desktop(desktop), m_product(std::move(product)), m_host(std::move(host))
{
    // The flags leave a title bar with only the system menu and close button. Widgets come first
    // since setTexts writes into them, and the size is fixed after the layout exists.
    setObjectName(QStringLiteral("FeedbackForm"));
    // Qt deletes the window once a close is accepted, so no pointer to it may be kept beyond that.
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(pixelFont(11));
    buildControls();
    // The strips take 46, 30 and 39 of the 326 pixels, so at scale 1 the body gets 211.
    setFixedSize(scaled(525), scaled(326));

    setTexts();
    commentEdit->setFocus();
}

FeedbackWindow::~FeedbackWindow() = default;

void FeedbackWindow::buildControls()
{
    // Rating strip, body, e-mail strip and send strip are stacked with no margins or gaps; the
    // body's stretch of 1 gives it all spare height.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Rating strip.
    ratingStrip = strip(this, "Panel3", 46);
    auto* ratings = new QHBoxLayout(ratingStrip);
    ratings->setContentsMargins(scaled(4), scaled(3), scaled(4), scaled(3));
    ratings->setSpacing(scaled(4));
    const QFont big = pixelFont(font(), 16);
    // Creates one panel in the rating strip, passes its image and caption labels out through the
    // reference parameters and returns the panel.
    auto ratingPanel = [&](const char* name, const char* imageName, const QString& icon, int width,
                           QLabel*& image, QLabel*& caption) {
        auto* panel = new RatingPanel(ratingStrip);
        panel->setObjectName(QLatin1String(name));
        panel->setFixedSize(scaled(width), scaled(40));
        panel->setFont(big);
        auto* row = new QHBoxLayout(panel);
        row->setContentsMargins(scaled(4), 0, scaled(4), 0);
        image = new QLabel(panel);
        image->setObjectName(QLatin1String(imageName));
        image->setFixedSize(scaled(32), scaled(32));
        image->setPixmap(QIcon(icon).pixmap(scaled(32), scaled(32)));
        // Clicks on the icon or the caption are clicks on the panel.
        image->setAttribute(Qt::WA_TransparentForMouseEvents);
        caption = new QLabel(panel);
        // Plain text format shows a translated caption exactly as written, without rich-text
        // interpretation.
        caption->setTextFormat(Qt::PlainText);
        caption->setObjectName(QLatin1String(name) + QStringLiteral("Caption"));
        caption->setAlignment(Qt::AlignCenter);
        caption->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(image);
        row->addWidget(caption, 1);
        // Keeps the caption centred on the whole panel, not beside the icon.
        row->addSpacing(scaled(32));
        ratings->addWidget(panel);
        return panel;
    };
    // At scale 1, 4 + 257 + 4 + 256 + 4 = 525: margins, panels and gap fill the window's width.
    likePanel =
        ratingPanel("Panel4", "Image1", QStringLiteral(":/feedback/like.svg"), 257, likeIcon, likeCaption);
    dislikePanel = ratingPanel("Panel5", "Image2", QStringLiteral(":/feedback/dislike.svg"), 256, dislikeIcon,
                               dislikeCaption);
    // The stretch keeps both panels at the left if the strip grows wider than they need.
    ratings->addStretch();
    column->addWidget(ratingStrip);

    // Invitation and comment.
    auto* body = new QVBoxLayout;
    body->setContentsMargins(scaled(8), scaled(4), scaled(8), scaled(4));
    body->setSpacing(scaled(4));
    invitationLabel = new QLabel(this);
    // The labels take plain text, so translated wording is shown literally.
    invitationLabel->setTextFormat(Qt::PlainText);
    invitationLabel->setObjectName(QStringLiteral("Label1"));
    invitationLabel->setFont(big);
    questionLabel = new QLabel(this);
    questionLabel->setTextFormat(Qt::PlainText);
    questionLabel->setObjectName(QStringLiteral("Label2"));
    questionLabel->setFont(pixelFont(font(), 13, true));
    // The limit is counted as sent, so a line break uses two of kMaxCommentLength.
    commentEdit = new LimitedCommentEdit(kMaxCommentLength, this);
    commentEdit->setObjectName(QStringLiteral("Memo1"));
    commentEdit->setFont(pixelFont(font(), 13));
    commentEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves focus instead of typing, following the order comment, e-mail, send.
    commentEdit->setTabChangesFocus(true);
    body->addWidget(invitationLabel);
    body->addWidget(questionLabel);
    body->addWidget(commentEdit, 1);
    column->addLayout(body, 1);

    // E-mail strip.
    emailStrip = strip(this, "Panel1", 30);
    auto* mail = new QHBoxLayout(emailStrip);
    mail->setContentsMargins(scaled(8), scaled(3), scaled(8), scaled(3));
    mail->setSpacing(scaled(6));
    emailLabel = new QLabel(emailStrip);
    emailLabel->setTextFormat(Qt::PlainText);
    emailLabel->setObjectName(QStringLiteral("Label3"));
    emailEdit = new QLineEdit(emailStrip);
    emailEdit->setObjectName(QStringLiteral("Edit1"));
    emailEdit->setFont(pixelFont(font(), 13));
    // QLineEdit enforces kMaxEmailLength on the untrimmed text.
    emailEdit->setMaxLength(kMaxEmailLength);
    mail->addWidget(emailLabel);
    mail->addWidget(emailEdit, 1);
    column->addWidget(emailStrip);

    // Send strip.
    sendStrip = strip(this, "Panel2", 39);
    auto* sendRow = new QHBoxLayout(sendStrip);
    sendRow->setContentsMargins(scaled(8), scaled(3), scaled(8), scaled(3));
    sendRow->addStretch();
    // The button keeps its icon 5 scaled pixels from the left and centres the caption in the rest.
    sendButton = new ImageButton(scaled(5), sendStrip);
    sendButton->setObjectName(QStringLiteral("BitBtn1"));
    sendButton->setFont(big);
    sendButton->setFixedSize(scaled(172), scaled(33));
    sendButton->setIcon(Icons::get(QStringLiteral("feedback")));
    sendButton->setIconSize(QSize(scaled(16), scaled(16)));
    // Enter in the boxes must not send by surprise: the button is no default.
    sendButton->setAutoDefault(false);
    sendButton->setDefault(false);
    sendRow->addWidget(sendButton);
    column->addWidget(sendStrip);

    setTabOrder(commentEdit, emailEdit);
    setTabOrder(emailEdit, sendButton);

    // A click on a panel selects it and clears the other; the button runs send.
    connect(likePanel, &RatingPanel::clicked, this, &FeedbackWindow::likeClicked);
    connect(dislikePanel, &RatingPanel::clicked, this, &FeedbackWindow::dislikeClicked);
    connect(sendButton, &QPushButton::clicked, this, &FeedbackWindow::send);
    // The form filters the three focusable controls so that Escape in any of them reaches
    // eventFilter.
    for (QWidget* w : {static_cast<QWidget*>(commentEdit), static_cast<QWidget*>(emailEdit),
                       static_cast<QWidget*>(sendButton)})
        w->installEventFilter(this);
}

void FeedbackWindow::setTexts()
{
    // The shown texts are translated here, while BuildFields sends its rating sentences
    // untranslated.
    setWindowTitle(m_product.AppProduct + QLatin1Char(' ') + TranslateText(QStringLiteral("feedback")));
    invitationLabel->setText(TranslateText(QStringLiteral("We would really appreciate your feedback.")));
    questionLabel->setText(TranslateText(QStringLiteral("What did you like or dislike?")));
    emailLabel->setText(TranslateText(QStringLiteral("Include my e-mail:")));
    sendButton->setText(TranslateText(QStringLiteral("Send")));
    likeCaption->setText(TranslateText(QStringLiteral("I like it!")));
    dislikeCaption->setText(TranslateText(QStringLiteral("I dislike it!")));
}

void FeedbackWindow::likeClicked()
{
    // Selecting before clearing leaves exactly one panel selected after either slot.
    likePanel->setSelected(true);
    dislikePanel->setSelected(false);
}

void FeedbackWindow::dislikeClicked()
{
    dislikePanel->setSelected(true);
    likePanel->setSelected(false);
}

FeedbackWindow::Rating FeedbackWindow::rating() const
{
    // Dislike is checked first; with neither panel clicked yet the rating is None.
    if (dislikePanel->isSelected())
        return Rating::Dislike;
    if (likePanel->isSelected())
        return Rating::Like;
    return Rating::None;
}

QString FeedbackWindow::commentText() const
{
    // Raw text keeps the document's separators, which become "\r\n". Example: "hi", Enter, "yo"
    // becomes "hi\r\nyo".
    QString text = commentEdit->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    text.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
    return text;
}

QString FeedbackWindow::TrimControl(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

bool FeedbackWindow::IsValidEmail(const QString& text)
{
    // PCRE's "$" also matches before a final line feed; anchoring the whole
    // pattern once more makes the match cover the whole text and nothing else.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("^[a-zA-Z0-9_.+-]+@[a-zA-Z0-9-]+\\.[a-zA-Z0-9-.]*[a-zA-Z0-9]+$")));
    return pattern.match(text).hasMatch();
}

QStringList FeedbackWindow::BuildFields(const FeedbackProduct& product, Rating rating, const QString& comment,
                                        const QString& email)
{
    QString feedback;
    if (rating == Rating::Like)
        feedback = QStringLiteral("I like it!") + kCR;
    else if (rating == Rating::Dislike)
        feedback = QStringLiteral("I dislike it!") + kCR;
    feedback += comment;

    // appname carries AppCaption, unlike the title's AppProduct; the e-mail field follows last and
    // only when an address is given.
    QStringList fields{QStringLiteral("cmd=feedback"), QStringLiteral("appname=") + product.AppCaption,
                       QStringLiteral("version=") + product.AppVersion,
                       QStringLiteral("feedback=") + feedback};
    if (!email.isEmpty())
        fields << QStringLiteral("email=") + email;
    return fields;
}

bool FeedbackWindow::IsDelivered(const QString& reply)
{
    // Exact and case-sensitive after trimming: "OK\r\n" counts as delivered, "Ok" and an empty
    // reply do not.
    return TrimControl(reply) == QLatin1String("OK");
}

std::optional<QString> FeedbackWindow::postFields(const QStringList& fields)
{
    // Undone on every way out, also when the worker cannot be started.
    struct Busy {
        bool& posting;
        explicit Busy(bool& flag) : posting(flag)
        {
            posting = true;
            // Each call sets the override cursor once and Busy's destructor restores it once, so
            // the cursor stack stays balanced.
            QApplication::setOverrideCursor(Qt::BusyCursor);
        }
        ~Busy()
        {
            QApplication::restoreOverrideCursor();
            posting = false;
        }
    } busy(m_posting);

    // The posts block, so they run on a job of their own while this thread
    // goes on painting every window but leaves all user input waiting until
    // they end. When both fail the reply is empty, which counts as not
    // delivered.
    QString reply;
    // The host goes into the job as a copy, while reply and fields are captured by reference.
    const QString host = m_host;
    NetworkJob job([&reply, &fields, host] {
        reply = PostSecureThenPlain(
                    [&host](const QString& scheme) { return MakerService::feedbackEndpoint(scheme, host); },
                    fields, kPostTimeoutMs)
                    .body;
    });
    // A false wait gives no value, which send takes as the program ending and shows no box.
    if (!job.waitExcludingUserInput())
        return std::nullopt;
    return reply;
}

void FeedbackWindow::send()
{
    // A click while a post is running is dropped.
    if (m_posting)
        return;

    // A blank comment sends nothing: the comment box gets the focus back and the desktop beeps.
    const QString comment = TrimControl(commentText());
    if (comment.isEmpty()) {
        commentEdit->setFocus();
        m_desktop.beep();
        return;
    }

    // The address is optional: blank leaves the e-mail field out, anything else must pass
    // IsValidEmail.
    const QString email = TrimControl(emailEdit->text());
    if (!email.isEmpty() && !IsValidEmail(email)) {
        emailEdit->setFocus();
        m_desktop.messageBox(this, TranslateText(QStringLiteral("Failure")),
                             TranslateText(QStringLiteral("Invalid e-mail address!")), Desktop::Icon::Error);
        return;
    }

    bool delivered = false;
    try {
        const std::optional<QString> reply = postFields(BuildFields(m_product, rating(), comment, email));
        // Without a reply the window shows nothing and stays as it is.
        if (!reply)
            return; // the program is ending: no box to hold it up
        delivered = IsDelivered(*reply);
    } catch (const std::exception&) {
        // Whatever went wrong on the way, the user is told it was not
        // delivered and keeps what they typed.
        delivered = false;
    }

    // Two carriage returns leave an empty line between the sentences of each box.
    const QString twoCR = QString(kCR) + kCR;
    if (delivered) {
        m_desktop.messageBox(this, TranslateText(QStringLiteral("Success")),
                             TranslateText(QStringLiteral("Your feedback is received.")) + twoCR +
                                 TranslateText(QStringLiteral("Thank you!")),
                             Desktop::Icon::Information);
        // Only success closes the window; on failure it stays open with the comment and address as
        // typed.
        close();
    } else {
        m_desktop.messageBox(
            this, TranslateText(QStringLiteral("Failure")),
            TranslateText(QStringLiteral("Something went wrong. Your feedback could not be delivered.")) +
                twoCR + TranslateText(QStringLiteral("Please try again later.")),
            Desktop::Icon::Error);
    }
}

bool FeedbackWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Only key presses on the three watched controls are handled; every other event goes on to the
    // base class.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        (watched == commentEdit || watched == emailEdit || watched == sendButton)) {
        // Escape leaves without sending; the key goes no further.
        close();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void FeedbackWindow::closeEvent(QCloseEvent* event)
{
    // While the posts wait the window must stay: they write into it when
    // they end.
    if (m_posting) {
        // Ignoring refuses the close, holding off Escape and the close button while m_posting is
        // true.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void FeedbackWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // m_shown limits the centring and the focus to the first show, so a later show keeps the
    // window's position.
    if (!m_shown) {
        m_shown = true;
        // Centred on the screen with its frame, which is known only now.
        if (const QScreen* s = screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(s->availableGeometry().center());
            move(frame.topLeft());
        }
        commentEdit->setFocus();
    }
}
