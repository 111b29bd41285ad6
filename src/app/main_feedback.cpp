// "Send Feedback...".
#include "main.h"

void TAppForm::SendFeedback1Click() {}
