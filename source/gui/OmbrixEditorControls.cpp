#include "gui/OmbrixEditor.h"

namespace ombrix::gui
{

// The skin's elements become widgets here. No widget kind exists yet, so the window
// shows the faceplate and its static sprites only.
void OmbrixEditor::buildControls()
{
    buildKnobs();
    buildLEDs();
    buildVUNeedles();
    buildTransformerVisuals();
    buildButtons();
}

void OmbrixEditor::buildKnobs() {}
void OmbrixEditor::buildLEDs() {}
void OmbrixEditor::buildVUNeedles() {}
void OmbrixEditor::buildTransformerVisuals() {}
void OmbrixEditor::buildButtons() {}

} // namespace ombrix::gui
