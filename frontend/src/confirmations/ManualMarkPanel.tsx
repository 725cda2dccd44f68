import { useEffect, useId, useRef, useState } from 'react';
import { errorText, readPastGate } from '../bridge';
import { formatNumber, plural, translate } from '../language';
import { CHANNELS, localDate, marksText, type Channel } from './confirmationModel';
import type { Run } from '../api';
import type { Json } from '../types/json';
import type { ManualCount } from '../types/confirmations';


export interface ManualMarkPanelProps {
  selection: Json;
  run: Run;
  // The dialog's notice line.
  onNotice: (text: string) => void;
}

// Marks chosen channels as confirmed on a date. Every change of what is asked counts first with a
// dry run, so the button always says what pressing it will do.
export function ManualMarkPanel({ selection, run, onNotice }: ManualMarkPanelProps) {
  const [chosen, setChosen] = useState<Channel[]>([]);
  const [date, setDate] = useState(() => localDate());
  const [count, setCount] = useState<ManualCount | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [recount, setRecount] = useState(0);
  const asked = useRef(0);
  const alive = useRef(true);
  const dateId = useId();
  const selectionKey = JSON.stringify(selection);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    const ask = ++asked.current;
    setCount(null);
    setError('');
    if (date === '' || chosen.length === 0) return;
    readPastGate({ command: 'mark_confirmation', selection, channels: chosen, date, dry_run: true }).then(
      (reply) => {
        if (alive.current && ask === asked.current) setCount({ changed: reply?.changed ?? 0, unchanged: reply?.unchanged ?? 0 });
      },
      (failure) => {
        if (alive.current && ask === asked.current) setError(errorText(failure));
      },
    );
    // The selection counts by its content, not by the object that carries it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selectionKey, chosen, date, recount]);

  const toggle = (channel: Channel, on: boolean) =>
    setChosen((list) => (on ? (list.includes(channel) ? list : [...list, channel]) : list.filter((c) => c !== channel)));

  const marks = marksText(chosen);
  const changed = count?.changed ?? 0;
  let line: string;
  if (error) line = error;
  else if (chosen.length === 0) line = translate('Zaznacz, co przyszło — można kilka naraz.');
  else if (!count) line = translate('Liczenie…');
  else if (count.changed === 0) line = translate('Zaznaczone łączności już mają {0}.', { 0: marks });
  else {
    const parts = [
      translate('{0} {1} z tą datą.', { 0: plural(count.changed, 'łączność dostanie', 'łączności dostaną', 'łączności dostanie'), 1: marks }),
    ];
    if (count.unchanged !== 0)
      parts.push(translate('Bez zmian: {0} — już mają wszystko, co zaznaczone.', { 0: formatNumber(count.unchanged) }));
    parts.push(translate('Każda dostaje zwykłą poprawkę, widoczną w jej historii i na innych urządzeniach.'));
    line = parts.join(' ');
  }

  const mark = async () => {
    setBusy(true);
    try {
      const reply = await run({ command: 'mark_confirmation', selection, channels: chosen, date });
      if (!alive.current) return;
      onNotice(translate('Oznaczono {0}: {1}.', { 0: marks, 1: plural(reply?.changed ?? 0, 'łączność', 'łączności', 'łączności') }));
      setRecount((n) => n + 1);
    } catch (failure) {
      if (alive.current) setError(errorText(failure));
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  return (
    <section className="manual-marks">
      <fieldset className="manual-channels" disabled={busy}>
        <legend>{translate('Co oznaczyć')}</legend>
        {CHANNELS.map(({ channel, label }) => (
          <label key={channel} className="check">
            <input type="checkbox" checked={chosen.includes(channel)} onChange={(event) => toggle(channel, event.target.checked)} />
            {translate(label)}
          </label>
        ))}
      </fieldset>
      <label className="manual-date" htmlFor={dateId}>
        {translate('Data')}
      </label>
      <input
        id={dateId}
        className="manual-date-input"
        inputMode="numeric"
        maxLength={10}
        placeholder="2026-10-04"
        pattern="\d{4}-\d{2}-\d{2}"
        required
        disabled={busy}
        value={date}
        onChange={(event) => setDate(event.target.value)}
      />
      <p className={error ? 'error manual-line' : 'hint manual-line'} role={error ? 'alert' : undefined}>
        {line}
      </p>
      <div className="actions">
        <button type="button" className="primary" disabled={busy || chosen.length === 0 || !count || changed <= 0} onClick={() => void mark()}>
          {translate('Oznacz {0}', { 0: plural(changed, 'łączność', 'łączności', 'łączności') })}
        </button>
      </div>
    </section>
  );
}
