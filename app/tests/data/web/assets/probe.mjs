// Marks the page as started: the module loaded under the page's policy.
window.probeStarted = true;
