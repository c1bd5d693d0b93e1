// Asks the program to end while work runs. The page's query names the case:
// "check" or "redact" (a Check of the first document the program was
// started with, and for "redact" also a redaction of the second, on the main
// thread, once the Check has reported its first step), then "exit" (the
// page's own process exit, as after asking the user) or "term" (the
// signature library written, on which the test sends the process SIGTERM). Either is
// asked for before the redaction can have answered.
const [work, end] = location.search.slice(1).split('-');
const { invoke, listen } = window.veskar;
let progressed;
const firstStep = new Promise(done => { progressed = done; });
await listen('check-progress', () => progressed());
const [path, redacted] = await invoke('take_pending_open_paths', {});
invoke('check_pdf', { path }).catch(() => {});
await firstStep;
if (work === 'redact') {
  const input = new Uint8Array(await invoke('read_file_bytes', { path: redacted }));
  const regions = [{ page: 0, x: 50, y: 50, width: 200, height: 40, reason_code: 'MANUAL' }];
  invoke('prepare_candidate', { input, sourceFilename: 'short.pdf', regions, drawBox: true, preserveMetadata: false })
    .catch(() => {});
}
if (end === 'term') invoke('write_signatures', { contents: 'ending' });
else invoke('plugin:process|exit', { code: 0 });
