// The update check's timer and the "Update Notifications" item.
#include "main.h"

void TAppForm::TimerCheckerTimer() {}
void TAppForm::UpdateNotifications1Click() {}
