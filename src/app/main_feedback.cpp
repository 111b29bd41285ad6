// "Send Feedback...".
#include "main.h"

#include "online/feedbackwindow.h"
#include "online/service.h"

void TAppForm::SendFeedback1Click()
{
    // A fresh window each time; exec() frees it when it closes.
    auto* form = new FeedbackWindow(m_desktop, {m_app.AppProduct, m_app.AppVersion, m_app.AppCaption},
                                    MakerService::host(), this);
    form->exec();
}
