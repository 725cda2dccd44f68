import { saveAdif } from '../bridge';
import { formatNumber, translate } from '../language';
import { fileName } from './transferModel';

// The export menu's entries: the chosen contacts (ids) or those of the filter, through the save
// dialog. The line to show afterwards, or null when the user closed the dialog.
export async function exportAdif(ids: string[], filter: unknown, count?: number | null): Promise<string | null> {
  const reply = await saveAdif(ids, filter, count);
  if (!reply) return null;
  return translate('Zapisano {0} QSO do {1}.', { 0: formatNumber(reply.added), 1: fileName(reply.path) });
}
