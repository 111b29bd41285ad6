// The preview window's command.
#include "main.h"

#include "preview.h"

// Creates the preview form on first use only; later calls reuse it.
void TAppForm::PreviewWatermark1Click()
{
    if (!PreviewForm)
        PreviewForm = new TPreviewForm(*this);
    PreviewForm->show();
    PreviewForm->raise();
    PreviewForm->activateWindow();
}
