// The production log: a CSV copy of the record's file rows for people who
// work in spreadsheets. Cells that a spreadsheet would run as a formula are
// defused, and the file starts with a byte-order mark so names keep their
// accents when it is opened.
import { joinInFolder, withoutTrailingSeparators } from './plan';
import type { FileOutcome, FolderRunState } from './run';

export const LOG_COLUMNS = [
  'index',
  'source_name',
  'source_sha256',
  'source_bytes',
  'source_pages',
  'disposition',
  'reason_code',
  'reason_count',
  'output_name',
  'output_sha256',
  'sealed',
  'all_passed',
  'seal_public_key',
  'warnings_count',
  'occurrences_removed',
  'labels_applied',
  'bates_start',
  'bates_end',
  'run_id',
  'run_status',
  'pinned_date',
  'started_at',
  'finished_at',
] as const;

type Cell = string | number | boolean | null | undefined;

function cell(value: Cell): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  return String(value);
}

export function productionLogRows(state: FolderRunState, runId: string): string[][] {
  const files = [...state.files].sort((a, b) => a.index - b.index);
  return files.map((f: FileOutcome) => {
    const o = f.output;
    const row: Cell[] = [
      f.index,
      f.source.name,
      f.source.sha256,
      f.source.bytes,
      f.source.pages,
      f.disposition,
      f.reason?.code,
      f.reason?.count,
      o?.name,
      o?.sha256,
      o?.sealed,
      o?.all_passed,
      o?.seal_public_key,
      o?.warnings_count,
      o?.occurrences_removed,
      o?.labels_applied,
      null,
      null,
      runId,
      state.status,
      state.pinnedDate,
      state.startedAt,
      state.finishedAt,
    ];
    return row.map(cell);
  });
}

export function csvEscape(value: string): string {
  const defused = /^[=+\-@\t\r]/.test(value) ? `'${value}` : value;
  return /[",\r\n]/.test(defused) ? `"${defused.replace(/"/g, '""')}"` : defused;
}

export function productionLogCsv(rows: readonly (readonly string[])[]): string {
  const lines = [LOG_COLUMNS as readonly string[], ...rows].map((r) => `${r.map(csvEscape).join(',')}\r\n`);
  return `\ufeff${lines.join('')}`;
}

export function productionLogPath(outputDir: string): string {
  return joinInFolder(withoutTrailingSeparators(outputDir), 'production-log.csv');
}
