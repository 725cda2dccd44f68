// Shown by the frame's menu and the About box.
export const VERSION = '0.38.0';
// Empty for a release; a test build carries its tag here.
export const BUILD_TAG = '';
