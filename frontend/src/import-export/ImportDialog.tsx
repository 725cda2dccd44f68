import { useEffect, useRef, useState } from 'react';
import { errorText, listenProgress, listenUntil, readPastGate } from '../bridge';
import { useGate } from '../kit/gate';
import { formatNumber, plural, translate } from '../language';
import { shapeTyped, WorkspaceModal } from '../shared';
import type { RequestOf } from '../api';
import { bar, ENCODINGS, fileName, figures, IMPORT_STAGES, sampleLine, stageCount, type Progress } from './transferModel';
import { Icon } from '../icons';
import type { ImportSummary } from '../types/files';
import type { Preset } from '../types/operating';
import './import-export.css';

export interface ImportDialogProps {
  path: string;
  presets: Pick<Preset, 'id' | 'name'>[];
  // Told how many contacts the import added: the log table reloads its rows.
  onDone: (added: number) => void;
  onClose: () => void;
}

// The ADIF import of one picked file: dry runs first, then the import with its progress.
export function ImportDialog({ path, presets, onDone, onClose }: ImportDialogProps) {
  const [owner, setOwner] = useState('');
  const [summary, setSummary] = useState<ImportSummary | null>(null);
  const [result, setResult] = useState<ImportSummary | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [encoding, setEncoding] = useState('');
  const [profile, setProfile] = useState('');
  const [importing, setImporting] = useState(false);
  const [progress, setProgress] = useState<Progress | null>(null);
  const alive = useRef(true);
  const run = useGate();

  useEffect(() => {
    alive.current = true;
    const stop = listenUntil(
      listenProgress((payload) => {
        if (alive.current && payload && typeof payload === 'object') setProgress(payload as unknown as Progress);
      }),
    );
    return () => {
      alive.current = false;
      stop();
    };
  }, []);

  const dryRun = async (station: string, label: string) => {
    setBusy(true);
    setError('');
    try {
      const reply = await readPastGate({
        command: 'import_adif',
        path,
        station_callsign: station,
        dry_run: true,
        encoding: label,
      });
      if (!alive.current) return;
      if (reply.needs_encoding && label === '') {
        setEncoding(ENCODINGS[0].value);
        await dryRun(station, ENCODINGS[0].value);
        return;
      }
      setSummary(reply);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  useEffect(() => {
    setSummary(null);
    setResult(null);
    setEncoding('');
    void dryRun('', '');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [path]);

  const runImport = async () => {
    setBusy(true);
    setImporting(true);
    setError('');
    setProgress(null);
    try {
      const request: RequestOf<'import_adif'> = {
        command: 'import_adif',
        path,
        station_callsign: owner.trim(),
        dry_run: false,
        encoding,
      };
      if (profile !== '') request.activity = profile;
      const reply = await run(request, false);
      if (!alive.current) return;
      setResult(reply);
      onDone(reply.added);
    } catch (e) {
      if (alive.current) setError(errorText(e));
    } finally {
      if (alive.current) {
        setBusy(false);
        setImporting(false);
      }
    }
  };

  const f = figures(summary);
  const close = () => {
    if (!busy) onClose();
  };
  const stage = progress ? IMPORT_STAGES[progress.stage] : undefined;
  const samples = summary?.samples ?? [];

  return (
    <WorkspaceModal title={translate('Import ADIF')} className="import-modal" onClose={close}>
      <p className="import-file">
        <Icon name="file" /> <code>{fileName(path)}</code>
      </p>
      {error && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      {!summary && !error && <p className="hint">{translate('Sprawdzanie pliku…')}</p>}
      {result ? (
        <div className="import-result">
          <p>
            {translate('Zaimportowano')} {plural(result.added, 'łączność', 'łączności', 'łączności')}.
          </p>
          {(result.shortened ?? 0) > 0 && (
            <p className="hint import-shortened">
              {translate('Łączności z tekstem dłuższym, niż mieści łączność, skróconym na granicy znaku (komentarz i wartości do 4 KiB): {0}', {
                0: formatNumber(result.shortened ?? 0),
              })}
            </p>
          )}
          <div className="actions">
            <button type="button" onClick={onClose}>
              {translate('Gotowe')}
            </button>
          </div>
        </div>
      ) : (
        summary && (
          <div className="import-body">
            {encoding !== '' && (
              <section className="import-encoding">
                <p>
                  {translate(
                    'Plik nie jest zapisany w UTF-8. Programy pod Windows, np. MixW, zapisują go w kodowaniu narodowym — sprawdź, czy litery poniżej wyglądają dobrze.',
                  )}
                </p>
                <label>
                  {translate('Kodowanie pliku')}
                  <select
                    value={encoding}
                    disabled={busy}
                    onChange={(event) => {
                      setEncoding(event.target.value);
                      void dryRun(owner.trim(), event.target.value);
                    }}
                  >
                    {ENCODINGS.map((e) => (
                      <option key={e.value} value={e.value}>
                        {translate(e.label)}
                      </option>
                    ))}
                  </select>
                </label>
                {samples.length > 0 ? (
                  <ul aria-label={translate('Przykłady z pliku')}>
                    {samples.map((s, i) => (
                      <li key={i}>{sampleLine(s)}</li>
                    ))}
                  </ul>
                ) : (
                  <p className="hint">
                    {translate('W rekordach nie ma liter spoza ASCII, więc kodowanie niczego nie zmieni.')}
                  </p>
                )}
              </section>
            )}
            <dl className="import-figures">
              <div>
                <dt>{translate('Nowe')}</dt>
                <dd>{formatNumber(summary.added)}</dd>
              </div>
              <div>
                <dt>{translate('Już w dzienniku')}</dt>
                <dd>{formatNumber(summary.duplicates)}</dd>
              </div>
              <div className={f.toCheck > 0 ? 'warning' : ''}>
                <dt>{translate('Do sprawdzenia')}</dt>
                <dd>{formatNumber(f.toCheck)}</dd>
              </div>
            </dl>
            {(summary.shortened ?? 0) > 0 && (
              <p className="hint import-shortened">
                {translate('Łączności z tekstem dłuższym, niż mieści łączność, skróconym na granicy znaku (komentarz i wartości do 4 KiB): {0}', {
                  0: formatNumber(summary.shortened ?? 0),
                })}
              </p>
            )}
            {f.unowned > 0 && (
              <form
                className="import-owner"
                onSubmit={(event) => {
                  event.preventDefault();
                  if (!busy && owner.trim() !== '') void dryRun(owner.trim(), encoding);
                }}
              >
                <p>
                  {plural(f.unowned, 'rekord nie mówi', 'rekordy nie mówią', 'rekordów nie mówi')}
                  {translate(', czyj to log. Podaj znak, pod którym pracowałeś.')}
                </p>
                <input
                  aria-label={translate('Znak stacji dla rekordów bez znaku')}
                  placeholder="SO9XKW"
                  value={owner}
                  maxLength={32}
                  spellCheck={false}
                  onChange={(event) => setOwner(shapeTyped(event.target, (typed) => typed.toUpperCase().slice(0, 32)))}
                />
                <button type="submit" disabled={busy || owner.trim() === ''}>
                  {translate('Uwzględnij')}
                </button>
              </form>
            )}
            {f.unowned === 0 && f.listed.length > 0 && (
              <details className="import-unreadable">
                <summary>
                  {translate('Nie da się odczytać:')} {formatNumber(f.unreadable)}
                </summary>
                {f.reasons.length > 0 && (
                  <dl className="import-reasons" aria-label={translate('Powody')}>
                    {f.reasons.map((r) => (
                      <div key={r.kind}>
                        <dt>{r.reason}</dt>
                        <dd>{formatNumber(r.count)}</dd>
                      </div>
                    ))}
                  </dl>
                )}
                <ul className="import-skipped">
                  {f.listed.map((s) => (
                    <li key={s.record}>
                      {translate('Rekord')} {formatNumber(s.record)}
                      {s.call ? ` (${s.call.trim()})` : ''}: {s.reason}
                    </li>
                  ))}
                </ul>
                {f.unlisted > 0 && (
                  <p className="hint">
                    {translate('Pokazano pierwsze {0}; pozostałych {1} policzono powyżej według powodu.', {
                      0: formatNumber(f.listed.length),
                      1: formatNumber(f.unlisted),
                    })}
                  </p>
                )}
              </details>
            )}
            {f.tooBig && (
              <p className="error" role="alert">
                {translate(
                  'Dziennik pomieści jeszcze {0}, a plik ma {1} nowych, więc tego pliku nie da się zaimportować w całości.',
                  { 0: plural(summary.room, 'łączność', 'łączności', 'łączności'), 1: formatNumber(summary.added) },
                )}
              </p>
            )}
            {presets.length > 0 && (
              <label className="import-profile">
                {translate('Profil pracy')}
                <select value={profile} disabled={busy} onChange={(event) => setProfile(event.target.value)}>
                  <option value="">{translate('— bez profilu —')}</option>
                  {presets.map((p) => (
                    <option key={p.id} value={p.id}>
                      {p.name}
                    </option>
                  ))}
                </select>
                <span className="hint">
                  {translate(
                    'Łączności z pliku dostaną ten profil jako etykietę: filtr „Profile pracy” w Dzienniku pokaże je osobno. Znak, lokator i referencje z pliku zostają bez zmian.',
                  )}
                </span>
              </label>
            )}
            <p className="hint">
              {translate(
                'Łączność już zapisaną w dzienniku (ten sam znak, własny znak, pasmo, emisja i chwila rozpoczęcia) pomijamy.',
              )}
            </p>
            {importing ? (
              <div className="import-progress">
                <progress max={1} value={bar(progress, IMPORT_STAGES)} />
                <p role="status">
                  {stage ? translate(stage.label) : translate('Przygotowanie…')}
                  {stageCount(progress, IMPORT_STAGES)}
                </p>
              </div>
            ) : (
              <div className="actions">
                <button type="button" className="quiet" disabled={busy} onClick={onClose}>
                  {translate('Anuluj')}
                </button>
                <button
                  type="button"
                  className="primary"
                  disabled={busy || summary.added === 0 || f.tooBig}
                  onClick={() => void runImport()}
                >
                  {summary.added === 0
                    ? translate('Nic nowego do importu')
                    : translate('Importuj {0}', { 0: plural(summary.added, 'łączność', 'łączności', 'łączności') })}
                </button>
              </div>
            )}
          </div>
        )
      )}
    </WorkspaceModal>
  );
}
