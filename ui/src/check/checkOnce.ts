// At most one Check of a path in flight: the Check tab and the background
// Check of the same file share the core's answer instead of running twice.
import { checkPdf, type CheckResultView } from '../bridge/check';

const inFlight = new Map<string, Promise<CheckResultView>>();

export function checkPdfOnce(path: string, run: (path: string) => Promise<CheckResultView> = checkPdf): Promise<CheckResultView> {
  const pending = inFlight.get(path);
  if (pending !== undefined) return pending;
  const started = run(path).finally(() => inFlight.delete(path));
  inFlight.set(path, started);
  return started;
}
