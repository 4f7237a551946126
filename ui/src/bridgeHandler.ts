/** Name of the one script-message handler the native shell registers for the page. */
export const BRIDGE_HANDLER = "velmora";
