import { useEffect, useRef, useState } from 'react';
import { errorText, readPastGate, saveCabrillo } from '../bridge';
import { formatNumber, localeTag, translate } from '../language';
import { CABRILLO_DEFAULTS, cabrilloDefaults, loadOptions, shortenPreview, storeOptions } from './transferModel';
import type { CabrilloOptions, CabrilloPreview, ContestSession } from '../types/files';
import './import-export.css';



function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function when(start: string): string {
  const date = new Date(start);
  if (Number.isNaN(date.getTime())) return start;
  return new Intl.DateTimeFormat(localeTag(), { dateStyle: 'medium', timeStyle: 'short', timeZone: 'UTC' }).format(date);
}

// The body of the "Zawody · Cabrillo" modal: one contest session written as a Cabrillo file.
export function CabrilloDialog() {
  const [sessions, setSessions] = useState<ContestSession[] | null>(null);
  const [chosen, setChosen] = useState(0);
  const [options, setOptions] = useState<CabrilloOptions>({ ...CABRILLO_DEFAULTS });
  const [preview, setPreview] = useState<CabrilloPreview | null>(null);
  const [savedPath, setSavedPath] = useState('');
  const [error, setError] = useState('');
  const alive = useRef(true);
  const latest = useRef(0);

  useEffect(() => {
    alive.current = true;
    readPastGate({ command: 'contest_sessions' }).then(
      (list) => {
        if (!alive.current) return;
        setSessions(list);
        setChosen(0);
        if (list.length > 0) setOptions(loadOptions(storage(), list[0].contest, cabrilloDefaults(list[0])));
      },
      (e) => alive.current && setError(errorText(e)),
    );
    return () => {
      alive.current = false;
    };
  }, []);

  const session = sessions && sessions.length > 0 ? sessions[Math.min(chosen, sessions.length - 1)] : null;

  useEffect(() => {
    if (!session) return;
    const ticket = ++latest.current;
    readPastGate({ command: 'cabrillo', contest: session.contest, start: session.start, options }).then(
      (reply) => {
        if (alive.current && ticket === latest.current) setPreview(reply);
      },
      (e) => {
        if (alive.current && ticket === latest.current) setError(errorText(e));
      },
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps -- asked again for another contest or start, not for each new list
  }, [session?.contest, session?.start, options]);

  if (!sessions) return <p className="hint">{error || translate('Wczytuję…')}</p>;
  if (sessions.length === 0) return <p className="hint">{translate('W dzienniku nie ma łączności z zawodów.')}</p>;

  const change = (patch: Partial<CabrilloOptions>) => {
    const next = { ...options, ...patch };
    setOptions(next);
    setSavedPath('');
    if (session) storeOptions(storage(), session.contest, next);
  };

  const save = async () => {
    if (!session) return;
    try {
      const reply = await saveCabrillo(session.contest, session.start, options);
      if (alive.current && reply && reply.path) setSavedPath(reply.path);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    }
  };

  return (
    <div className="cabrillo-dialog">
      <label>
        {translate('Zawody')}
        <select
          value={chosen}
          onChange={(event) => {
            const index = Number(event.target.value);
            setChosen(index);
            setOptions(loadOptions(storage(), sessions[index].contest, cabrilloDefaults(sessions[index])));
            setSavedPath('');
          }}
        >
          {sessions.map((s, i) => (
            <option key={`${s.contest}|${s.start}`} value={i}>
              {`${s.contest} · ${when(s.start)} · ${formatNumber(s.count)} QSO`}
            </option>
          ))}
        </select>
      </label>
      <label>
        {translate('Kategoria')}
        <input
          value={options.category}
          placeholder={translate('wg regulaminu, np. A')}
          spellCheck={false}
          onChange={(event) => change({ category: event.target.value })}
        />
      </label>
      <fieldset className="cabrillo-exchange">
        <legend>{translate('Wymiana nadana')}</legend>
        <label>
          <input type="checkbox" checked={options.number} onChange={(event) => change({ number: event.target.checked })} />
          {translate('numer')}
        </label>
        <label>
          <input
            type="checkbox"
            checked={options.locator}
            onChange={(event) => change({ locator: event.target.checked })}
          />
          {translate('lokator')}
        </label>
        <label>
          {translate('Cyfry numeru')}
          <select
            value={options.pad}
            disabled={!options.number}
            onChange={(event) => change({ pad: Number(event.target.value) })}
          >
            {![0, 2, 3].includes(options.pad) && <option value={options.pad}>{options.pad}</option>}
            <option value={0}>1, 2…</option>
            <option value={2}>01, 02…</option>
            <option value={3}>001, 002…</option>
          </select>
        </label>
        <p className="hint">
          {translate('Łączność z zapisaną wymianą nadaną (STX_STRING) dostaje ją w całości.')}
        </p>
      </fieldset>
      {preview && (
        <>
          <pre aria-label={translate('Podgląd pliku')} className="cabrillo-preview">
            {shortenPreview(preview.text)}
          </pre>
          {preview.unanswered > 0 && (
            <p className="warning">{translate('Bez odebranej wymiany: {0}', { 0: formatNumber(preview.unanswered) })}</p>
          )}
        </>
      )}
      {error && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      <div className="actions">
        {savedPath && (
          <span role="status">
            {translate('Zapisano')}: {savedPath}
          </span>
        )}
        <button type="button" className="primary" onClick={() => void save()}>
          {translate('Zapisz plik .cbr…')}
        </button>
      </div>
    </div>
  );
}
