// The line under the page area: file, pending work, the note of the moment,
// the page and the zoom.
export interface StatusBarProps {
  fileName: string;
  path: string;
  currentPage: number;
  pageCount: number;
  zoomPercent: number;
  regions: number;
  annotations: number;
  note: string | null;
  /** "Match {i} of {n}" or "No matches" while the find bar is open. */
  findStatus?: string | null;
  onShowPending: () => void;
}

function counted(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

export function pendingSummary(regions: number, annotations: number): string {
  const parts: string[] = [];
  if (regions > 0) parts.push(`${counted(regions, 'redaction', 'redactions')} pending`);
  if (annotations > 0) parts.push(counted(annotations, 'annotation', 'annotations'));
  return parts.join(' \u00b7 ');
}

export function StatusBar(props: StatusBarProps) {
  const summary = pendingSummary(props.regions, props.annotations);
  return (
    <footer aria-label="Status" className="flex items-center gap-4 border-t border-neutral-300 bg-neutral-100 px-3 py-1 text-xs text-neutral-700">
      <span className="max-w-64 truncate" title={props.path}>
        {props.fileName}
      </span>
      {summary !== '' &&
        (props.regions > 0 ? (
          <button type="button" className="underline" title="Show the Redact tools, where Apply & verify is" onClick={props.onShowPending}>
            {summary}
          </button>
        ) : (
          <span>{summary}</span>
        ))}
      {props.note !== null && <span className="text-blue-700">{props.note}</span>}
      {props.findStatus != null && <span>{props.findStatus}</span>}
      <span className="ml-auto">{props.pageCount > 0 ? `Page ${props.currentPage} of ${props.pageCount}` : ''}</span>
      <span>{props.zoomPercent}%</span>
    </footer>
  );
}
