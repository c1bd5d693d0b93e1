import { pickSavePath } from '../bridge/core';
import { baseName } from '../bridge/paths';
import { outputNameTemplate } from '../settings/stores';
import { folderOf, outputFileName } from './outputName';

export const readOutputNameTemplate = (): string => outputNameTemplate.read();
export const writeOutputNameTemplate = (template: string): void => outputNameTemplate.write(template);

/**
 * Offers the redacted output's name beside the source in the save dialog; the
 * path the user chooses there is the one the core approves for writing.
 */
export function pickOutputPath(sourcePath: string, template: string = readOutputNameTemplate(), date: Date = new Date()): Promise<string | null> {
  const { filename } = outputFileName(template, { sourceName: baseName(sourcePath), date });
  return pickSavePath(folderOf(sourcePath) + filename, { name: 'PDF', extensions: ['pdf'] });
}
