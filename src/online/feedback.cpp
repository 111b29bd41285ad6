/*
 * Builds the fixed-size feedback window (like and dislike panels, a comment box, an e-mail box and
 * a send button) and posts what is typed to a web service. The constructor builds the widgets
 * before writing their translated texts, and clicks on the rating panels go to slots that keep at
 * most one selected. Sending trims and checks the comment and address, turns them into key=value
 * fields and posts them on a background job while m_posting is set, which also makes the window
 * refuse to close. A trimmed reply of "OK" brings a success box and closes the window; anything
 * else brings a failure box and keeps the text.
 */
#include "feedback.h"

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
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>
#include <exception>

namespace {

// A lone carriage return: it ends the rating line inside the feedback field and, doubled,
// separates the sentences in the result boxes.
constexpr QChar kCR(0x0D);

using Scaling::pixelFont;
using Scaling::scaled;

// Both Unicode separators are included because the text document stores its own breaks as them,
// next to the two ASCII break characters.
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
    // Example: "a\r\nb" counts 1 for "a", skips the carriage return, counts 2 for the line feed
    // and 1 for "b", giving 4; a lone "\n" or a paragraph separator also counts 2.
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
class TLimitedMemo : public QPlainTextEdit {
public:
    // m_limit is fixed at construction and checked on each way text gets in: typed keys, pastes
    // and drops, and input-method commits.
    TLimitedMemo(int limit, QWidget* parent) : QPlainTextEdit(parent), m_limit(limit) {}

    // The longest beginning of text that still fits in place of the selection.
    QString fitting(const QString& text) const
    {
        const QTextCursor cursor = textCursor();
        // Inserted text replaces the selection, so the selection's own length is given back before
        // measuring. Example: with a limit of 10000, 9998 counted characters and nothing selected,
        // room is 2, and "ab\n" yields "ab": each letter costs 1, then the line break's 2 no
        // longer fits.
        const int kept = sentLength(document()->toRawText()) - sentLength(cursor.selectedText());
        // When the box already holds more than the limit, room is below zero, the first piece
        // never fits and the result is empty.
        int room = m_limit - kept;
        qsizetype i = 0;
        while (i < text.size()) {
            // A "\r\n" pair is one line break, and the two halves of a
            // character beyond 16 bits are never parted.
            qsizetype step = 1;
            if (i + 1 < text.size() && ((text[i] == QLatin1Char('\r') && text[i + 1] == QLatin1Char('\n')) ||
                                        (text[i].isHighSurrogate() && text[i + 1].isLowSurrogate())))
                step = 2;
            // The cost matches what sentLength counts for the same characters: 2 for any line
            // break, "\r\n" pair included, 2 for a surrogate pair and 1 for anything else.
            const int cost = isLineBreak(text[i]) ? 2 : int(step);
            // The loop stops at the first piece that does not fit instead of skipping it, so the
            // result is always a prefix of text.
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
        // Keys with Control, Alt or Meta are shortcuts and reach the base class untouched, so
        // copy, undo and the like still work in a full box.
        const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        // Return and Enter are priced as one line break whatever text the key event itself
        // carries.
        const QString text = enter ? QStringLiteral("\n") : event->text();
        // Characters below space and Delete (0x7F) insert nothing, so Backspace, Delete and the
        // arrow keys always reach the base class, even at the limit.
        const bool inserts =
            !shortcut && !text.isEmpty() && (enter || text[0] >= QLatin1Char(' ')) && text[0] != QChar(0x7F);
        // A key whose text does not fit whole is accepted and dropped, so none of it is inserted
        // and it goes no further.
        if (inserts && fitting(text).size() < text.size()) {
            event->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }

    void insertFromMimeData(const QMimeData* source) override
    {
        // A paste or drop that carries no text inserts nothing.
        if (!source->hasText())
            return;
        // Unlike a typed key, a paste is cut at the limit rather than refused: the part that fits
        // goes in and the rest is lost.
        const QString text = fitting(source->text());
        if (!text.isEmpty())
            insertPlainText(text);
    }

    void inputMethodEvent(QInputMethodEvent* event) override
    {
        // The commit is cut to what fits while the replacement start and length the input method
        // asked for are kept as they were.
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
class TImageButton : public QPushButton {
public:
    // The margin is taken as given; buildControls passes it already scaled.
    explicit TImageButton(int imageMargin, QWidget* parent) : QPushButton(parent), m_imageMargin(imageMargin)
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
        // Text and icon are cleared before the style draws, so it paints only the bare button and
        // nothing twice in the places it would choose.
        option.text.clear();
        option.icon = QIcon();
        painter.drawControl(QStyle::CE_PushButton, option);

        const QSize size = iconSize();
        const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
        // The mode follows the enabled state, so a disabled button shows the greyed image.
        const QPixmap pixmap = image.pixmap(size, devicePixelRatio(), mode);
        // While the button is down, image and caption both move by the style's press offsets, as
        // the style would move its own contents.
        const int shift =
            isDown() ? style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this) : 0;
        const int shiftY = isDown() ? style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this) : 0;
        // Example: a 33-pixel-high button with a 16-pixel icon gives top = (33 - 16) / 2 = 8
        // before any press shift.
        const int top = (height() - size.height()) / 2 + shiftY;
        painter.drawPixmap(m_imageMargin + shift, top, pixmap);

        const int textLeft = m_imageMargin + size.width();
        // The caption box starts right after the image and keeps the image margin free on the
        // right. Example at scale 1: margin 5, icon 16 and width 172 give a box from x 21 that is
        // 172 - 21 - 5 = 146 wide; "&" mnemonics are shown underlined.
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
    // The parent owns the strip; only its height is fixed, while its width comes from the layout
    // it is added to.
    auto* w = new QWidget(parent);
    w->setObjectName(QLatin1String(name));
    w->setFixedHeight(scaled(height));
    return w;
}

} // namespace

// ---- rating panel ----

TRatingPanel::TRatingPanel(QWidget* parent) : QFrame(parent)
{
    // The panel is worked by mouse only: the hand cursor invites a click and no focus keeps Tab
    // from stopping on it.
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // Auto-fill paints the palette's Window colour as background, which is how applyLook shows the
    // selection.
    setAutoFillBackground(true);
    setLineWidth(1);
    applyLook();
}

void TRatingPanel::setSelected(bool selected)
{
    // An unchanged state returns early, so clicking the selected panel again does not reset
    // palette and frame.
    if (m_selected == selected)
        return;
    m_selected = selected;
    applyLook();
}

void TRatingPanel::applyLook()
{
    // Colours come from the application palette, not the panel's own: a selected panel shows the
    // system highlight colours and a sunken frame, an unselected one the button colour and a
    // raised frame.
    const QPalette system = QApplication::palette();
    QPalette p = palette();
    p.setColor(QPalette::Window, system.color(m_selected ? QPalette::Highlight : QPalette::Button));
    p.setColor(QPalette::WindowText,
               system.color(m_selected ? QPalette::HighlightedText : QPalette::WindowText));
    setPalette(p);
    setFrameStyle(QFrame::Panel | (m_selected ? QFrame::Sunken : QFrame::Raised));
}

void TRatingPanel::mousePressEvent(QMouseEvent* event)
{
    // Only a left press arms the panel; any other press disarms it, so a right press followed by a
    // left release is no click.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void TRatingPanel::mouseReleaseEvent(QMouseEvent* event)
{
    // A click counts when the button comes up over the panel it went down on.
    const bool click =
        m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    // Disarmed on every release, so each click needs a fresh press.
    m_pressed = false;
    event->accept();
    if (click)
        emit clicked();
}

void TRatingPanel::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    // The colours are copies, so they are taken again when the application palette changes or the
    // panel would keep the old theme.
    if (event->type() == QEvent::ApplicationPaletteChange)
        applyLook();
}

// ---- feedback window ----

TFeedbackForm::TFeedbackForm(Desktop& desktop, FeedbackProduct product, QString host, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_desktop(desktop), m_product(std::move(product)), m_host(std::move(host))
{
    // The flags leave a title bar with only the system menu and the close button. The widgets are
    // built before FormCreate, which writes into them, and the size is fixed afterwards so the
    // layout cannot grow the window.
    setObjectName(QStringLiteral("FeedbackForm"));
    // Qt deletes the form once a close is accepted, so no pointer to it may be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(pixelFont(11));
    buildControls();
    // Of the 326 pixels of height the strips take 46, 30 and 39, leaving 211 to the invitation and
    // comment area at scale 1.
    setFixedSize(scaled(525), scaled(326));

    FormCreate();
    Memo1->setFocus();
}

TFeedbackForm::~TFeedbackForm() = default;

void TFeedbackForm::buildControls()
{
    // Top to bottom with no margins or gaps: rating strip, body, e-mail strip and send strip; only
    // the body gets a stretch, so it alone takes the spare height.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Rating strip.
    Panel3 = strip(this, "Panel3", 46);
    auto* ratings = new QHBoxLayout(Panel3);
    ratings->setContentsMargins(scaled(4), scaled(3), scaled(4), scaled(3));
    ratings->setSpacing(scaled(4));
    const QFont big = pixelFont(font(), 16);
    // Each call creates one panel in the rating strip, hands its image and caption labels out
    // through the reference parameters and returns the panel.
    auto ratingPanel = [&](const char* name, const char* imageName, const QString& icon, int width,
                           QLabel*& image, QLabel*& caption) {
        auto* panel = new TRatingPanel(Panel3);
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
    // At scale 1 the margins, the two panels and the gap add up to 4 + 257 + 4 + 256 + 4 = 525,
    // the window's width.
    Panel4 =
        ratingPanel("Panel4", "Image1", QStringLiteral(":/feedback/like.svg"), 257, Image1, Panel4Caption);
    Panel5 =
        ratingPanel("Panel5", "Image2", QStringLiteral(":/feedback/dislike.svg"), 256, Image2, Panel5Caption);
    // The trailing stretch keeps the panels at the left whenever the strip is wider than they
    // need.
    ratings->addStretch();
    column->addWidget(Panel3);

    // Invitation and comment.
    auto* body = new QVBoxLayout;
    body->setContentsMargins(scaled(8), scaled(4), scaled(8), scaled(4));
    body->setSpacing(scaled(4));
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(big);
    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setFont(pixelFont(font(), 13, true));
    // kMaxCommentLength is counted in sent characters, so each line break uses two of it.
    Memo1 = new TLimitedMemo(kMaxCommentLength, this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setFont(pixelFont(font(), 13));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves the focus instead of typing a tab, along the order comment, e-mail, send set
    // below.
    Memo1->setTabChangesFocus(true);
    body->addWidget(Label1);
    body->addWidget(Label2);
    body->addWidget(Memo1, 1);
    column->addLayout(body, 1);

    // E-mail strip.
    Panel1 = strip(this, "Panel1", 30);
    auto* mail = new QHBoxLayout(Panel1);
    mail->setContentsMargins(scaled(8), scaled(3), scaled(8), scaled(3));
    mail->setSpacing(scaled(6));
    Label3 = new QLabel(Panel1);
    Label3->setObjectName(QStringLiteral("Label3"));
    Edit1 = new QLineEdit(Panel1);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setFont(pixelFont(font(), 13));
    // QLineEdit enforces kMaxEmailLength on the raw text, before any trimming.
    Edit1->setMaxLength(kMaxEmailLength);
    mail->addWidget(Label3);
    mail->addWidget(Edit1, 1);
    column->addWidget(Panel1);

    // Send strip.
    Panel2 = strip(this, "Panel2", 39);
    auto* send = new QHBoxLayout(Panel2);
    send->setContentsMargins(scaled(8), scaled(3), scaled(8), scaled(3));
    send->addStretch();
    BitBtn1 = new TImageButton(scaled(5), Panel2);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setFont(big);
    BitBtn1->setFixedSize(scaled(172), scaled(33));
    BitBtn1->setIcon(Icons::get(QStringLiteral("feedback")));
    BitBtn1->setIconSize(QSize(scaled(16), scaled(16)));
    // Enter in the boxes must not send by surprise: the button is no default.
    BitBtn1->setAutoDefault(false);
    BitBtn1->setDefault(false);
    send->addWidget(BitBtn1);
    column->addWidget(Panel2);

    setTabOrder(Memo1, Edit1);
    setTabOrder(Edit1, BitBtn1);

    connect(Panel4, &TRatingPanel::clicked, this, &TFeedbackForm::Image1Click);
    connect(Panel5, &TRatingPanel::clicked, this, &TFeedbackForm::Image2Click);
    connect(BitBtn1, &QPushButton::clicked, this, &TFeedbackForm::BitBtn1Click);
    // Each of the three focusable controls gets this form as event filter, so Escape in any of
    // them reaches eventFilter.
    for (QWidget* w :
         {static_cast<QWidget*>(Memo1), static_cast<QWidget*>(Edit1), static_cast<QWidget*>(BitBtn1)})
        w->installEventFilter(this);
}

void TFeedbackForm::FormCreate()
{
    // Title, labels and captions are translated here, while BuildFields sends its rating sentences
    // untranslated whatever language is shown.
    setWindowTitle(m_product.AppProduct + QLatin1Char(' ') + TranslateText(QStringLiteral("feedback")));
    Label1->setText(TranslateText(QStringLiteral("We would really appreciate your feedback.")));
    Label2->setText(TranslateText(QStringLiteral("What did you like or dislike?")));
    Label3->setText(TranslateText(QStringLiteral("Include my e-mail:")));
    BitBtn1->setText(TranslateText(QStringLiteral("Send")));
    Panel4Caption->setText(TranslateText(QStringLiteral("I like it!")));
    Panel5Caption->setText(TranslateText(QStringLiteral("I dislike it!")));
}

void TFeedbackForm::Image1Click()
{
    // Selecting first and clearing second leaves exactly one panel selected after either slot.
    Panel4->setSelected(true);
    Panel5->setSelected(false);
}

void TFeedbackForm::Image2Click()
{
    Panel5->setSelected(true);
    Panel4->setSelected(false);
}

TFeedbackForm::Rating TFeedbackForm::rating() const
{
    // Dislike is checked first; until a panel is clicked neither is selected and the rating is
    // None.
    if (Panel5->isSelected())
        return Rating::Dislike;
    if (Panel4->isSelected())
        return Rating::Like;
    return Rating::None;
}

QString TFeedbackForm::commentText() const
{
    // toRawText keeps the document's own separators, which are then written as "\r\n". Example:
    // "a", Enter, "b" becomes "a\r\nb".
    QString text = Memo1->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    text.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
    return text;
}

QString TFeedbackForm::TrimControl(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Example: "  hi\r\n" gives "hi"; a text made only of codes up to 32 gives an empty string.
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

bool TFeedbackForm::IsValidEmail(const QString& text)
{
    // PCRE's "$" also matches before a final line feed; anchoring the whole
    // pattern once more makes the match cover the whole text and nothing else.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("^[a-zA-Z0-9_.+-]+@[a-zA-Z0-9-]+\\.[a-zA-Z0-9-.]*[a-zA-Z0-9]+$")));
    return pattern.match(text).hasMatch();
}

QStringList TFeedbackForm::BuildFields(const FeedbackProduct& product, Rating rating, const QString& comment,
                                       const QString& email)
{
    QString feedback;
    if (rating == Rating::Like)
        feedback = QStringLiteral("I like it!") + kCR;
    else if (rating == Rating::Dislike)
        feedback = QStringLiteral("I dislike it!") + kCR;
    feedback += comment;

    // appname carries AppCaption, not the AppProduct shown in the title; the e-mail field comes
    // last and only when an address was given.
    QStringList fields{QStringLiteral("cmd=feedback"), QStringLiteral("appname=") + product.AppCaption,
                       QStringLiteral("version=") + product.AppVersion,
                       QStringLiteral("feedback=") + feedback};
    if (!email.isEmpty())
        fields << QStringLiteral("email=") + email;
    return fields;
}

bool TFeedbackForm::IsDelivered(const QString& reply)
{
    // An exact, case-sensitive match after trimming: " OK\r\n" counts as delivered, while "ok" and
    // an empty reply do not.
    return TrimControl(reply) == QLatin1String("OK");
}

std::optional<QString> TFeedbackForm::postFields(const QStringList& fields)
{
    // Undone on every way out, also when the worker cannot be started.
    struct Busy {
        bool& posting;
        explicit Busy(bool& flag) : posting(flag)
        {
            posting = true;
            // Set and restored once per call, so the override cursor stack is left as it was
            // found.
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
    // The host is copied into the job by value, while reply and fields are captured by reference.
    const QString host = m_host;
    NetworkJob job([&reply, &fields, host] {
        reply = PostSecureThenPlain(
                    [&host](const QString& scheme) { return MakerService::feedbackEndpoint(scheme, host); },
                    fields, kPostTimeoutMs)
                    .body;
    });
    // A false wait means no value at all, which BitBtn1Click takes as the program ending and shows
    // nothing.
    if (!job.waitExcludingUserInput())
        return std::nullopt;
    return reply;
}

void TFeedbackForm::BitBtn1Click()
{
    // A click that arrives while a post is under way is dropped.
    if (m_posting)
        return;

    // A blank comment sends nothing: the box gets the focus back and the desktop beeps.
    const QString comment = TrimControl(commentText());
    if (comment.isEmpty()) {
        Memo1->setFocus();
        m_desktop.beep();
        return;
    }

    // The address is optional: blank means no e-mail field, while anything else must pass
    // IsValidEmail before posting.
    const QString email = TrimControl(Edit1->text());
    if (!email.isEmpty() && !IsValidEmail(email)) {
        Edit1->setFocus();
        m_desktop.messageBox(this, TranslateText(QStringLiteral("Failure")),
                             TranslateText(QStringLiteral("Invalid e-mail address!")), Desktop::Icon::Error);
        return;
    }

    bool delivered = false;
    try {
        const std::optional<QString> reply = postFields(BuildFields(m_product, rating(), comment, email));
        if (!reply)
            return; // the program is ending: no box to hold it up
        // Only the text of a finished post decides, through IsDelivered.
        delivered = IsDelivered(*reply);
    } catch (const std::exception&) {
        // Whatever went wrong on the way, the user is told it was not
        // delivered and keeps what they typed.
        delivered = false;
    }

    // Two carriage returns put an empty line between the two sentences of each box.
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

bool TFeedbackForm::eventFilter(QObject* watched, QEvent* event)
{
    // Only key presses on the three watched controls are looked at here.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        (watched == Memo1 || watched == Edit1 || watched == BitBtn1)) {
        // Escape leaves without sending; the key goes no further.
        close();
        return true;
    }
    // Every other event goes on as usual.
    return QDialog::eventFilter(watched, event);
}

void TFeedbackForm::closeEvent(QCloseEvent* event)
{
    // While the posts wait the window must stay: they write into it when
    // they end.
    if (m_posting) {
        // Ignoring refuses the close, so Escape and the title-bar close button are both held off
        // while m_posting is true.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TFeedbackForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // m_shown makes the centring and the focus happen on the first show only, so a later show
    // keeps the window where it was.
    if (!m_shown) {
        m_shown = true;
        // Centred on the screen with its frame, which is known only now.
        if (const QScreen* s = screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(s->availableGeometry().center());
            move(frame.topLeft());
        }
        Memo1->setFocus();
    }
}
