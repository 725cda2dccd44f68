import { useEffect, useState } from 'react';
import { listenProgress, listenUntil } from '../bridge';
import { formatNumber, translate } from '../language';

export interface OpeningStep {
  stage: string;
  done: number;
  total: number;
}

// The stages of the batch operations a page starts itself; any other stage heard while the
// logbook opens is the opening's own work on an older file.
const OPERATION_STAGES: ReadonlySet<string> = new Set(['sign', 'verify', 'save', 'commit', 'follow', 'index']);

// What each step of bringing an older file up to date does; a step without a name here is told
// with the count alone.
const STEP_TEXT: Readonly<Record<string, string>> = {
  pack_events: 'Pakowanie zapisanych zdarzeń',
  pack_views: 'Pakowanie zapisanych łączności',
  event_ids: 'Skracanie identyfikatorów zdarzeń',
  node_ids: 'Skracanie historii łączności',
  node_uuids: 'Skracanie identyfikatorów w historii łączności',
  compact: 'Zwalnianie miejsca w pliku',
  rebuild: 'Odbudowa widoku łączności',
};

// The step of the opening's update of an older logbook file last heard, while `opening` (no
// snapshot yet); listening starts with the page, before its first read is answered.
export function useOpeningProgress(opening: boolean): OpeningStep | null {
  const [step, setStep] = useState<OpeningStep | null>(null);
  useEffect(() => {
    if (!opening) return;
    return listenUntil(
      listenProgress((payload) => {
        if (!payload || typeof payload !== 'object' || Array.isArray(payload)) return;
        const stage = payload.stage;
        const done = Number(payload.done);
        const total = Number(payload.total);
        if (typeof stage !== 'string' || OPERATION_STAGES.has(stage) || !Number.isFinite(done) || !Number.isFinite(total)) return;
        setStep({ stage, done, total });
      }),
    );
  }, [opening]);
  return opening ? step : null;
}

// In the opening's place: the step with its count and a bar, or without both where the step has
// no count.
export function OpeningProgress({ step }: { step: OpeningStep | null }) {
  if (!step) return <p className="empty">{translate('Otwieranie lokalnego logu…')}</p>;
  const counted = step.total > 0;
  const name = STEP_TEXT[step.stage];
  return (
    <div className="opening-progress" role="status">
      <p className="opening-progress-count">
        {counted
          ? translate('Aktualizowanie pliku dziennika: {0} z {1}', { 0: formatNumber(step.done), 1: formatNumber(step.total) })
          : translate('Aktualizowanie pliku dziennika…')}
      </p>
      {counted && <progress max={step.total} value={Math.min(step.done, step.total)} />}
      {name && <p className="opening-progress-step">{translate(name)}</p>}
      <p className="muted">{translate('Dzieje się to raz, przy pierwszym otwarciu dziennika w tej wersji programu.')}</p>
    </div>
  );
}
