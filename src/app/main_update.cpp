// The update check's timer and the "Update Notifications" item.
#include "main.h"

#include "online/check.h"
#include "online/postform.h"
#include "online/updatenotice.h"

#include <QAction>
#include <QCoreApplication>
#include <QTimer>

void TAppForm::TimerCheckerTimer()
{
    UpdateState& state = *m_services.updateState;
    if (state.CheckerStarted == 0) {
        state.CheckerStarted = 1;
        // Belt and braces with ~TChecker's cancel: no post at all outlives the main loop.
        connect(qApp, &QCoreApplication::aboutToQuit, qApp, &PostFormControl::abortAll);
        if (!m_services.checkEnvironment)
            m_services.checkEnvironment = std::make_shared<SystemCheckEnvironment>(desktop());
        m_checker = std::make_shared<TChecker>(m_services.checkEnvironment, state, m_app.AppCaption,
                                               m_app.AppVersion);
        return;
    }
    if (!state.CheckerDone.load(std::memory_order_acquire))
        return;
    TimerChecker->stop();
    if (state.UpdateMenuEnabled) {
        UpdateNotifications1->setEnabled(true);
        if (state.ShowUpdate == 0)
            UpdateNotifications1->setChecked(false);
    }
    if (state.NewVersionAvailable && !NewVer)
        NewVer = std::make_shared<UpdateNotice>(desktop(), m_app.AppProduct, state.CurrentVersion,
                                                state.CurrentURL, this);
}

void TAppForm::UpdateNotifications1Click()
{
    // The item is checkable, so Qt has already flipped its mark when this
    // runs; the stored value follows the mark. It takes effect at the next
    // start.
    const std::shared_ptr<SettingsStore> store = m_services.updateState->store;
    if (store)
        store->setShowUpdate(UpdateNotifications1->isChecked());
}
