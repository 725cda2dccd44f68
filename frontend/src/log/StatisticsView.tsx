// The statistics tab: the backend's figures for the table's filter, and the dialog that fills
// countries and zones in from the callsigns.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { errorText, listenProgress, readPastGate } from '../bridge';
import { useGate } from '../kit/gate';
import { DXCC_ENTITIES, entityShownName } from '../country/countries';
import { bar, stageCount, STAGES as ImportStages, type Progress } from '../import-export/transferModel';
import { formatNumber, localeTag, plural, qsoCount, translate, useLanguage } from '../language';
import { WorkspaceModal } from '../shared';
import { locatorCase } from '../kit/locator';
import type { CallsignSurvey, LogFilter, LogStatistics } from '../types/log';
import './record.css';

export const SQUARE_COUNT = 32400;
export const DXCC_BANDS = ['160m', '80m', '40m', '30m', '20m', '17m', '15m', '12m', '10m', '6m'];
export const STANDARD_BANDS = [...DXCC_BANDS, '2m', '70cm'];
export const CURRENT_ENTITIES = DXCC_ENTITIES.filter((e) => !e.deleted && e.code !== '0');

export function entityTitle(name: string): string {
  return name.toLowerCase().replace(/(^|[ (/&-])(\p{L})/gu, (_, before: string, letter: string) => before + letter.toUpperCase());
}

export const spacedBand = (band: string) => band.replace(/^(\d+(?:\.\d+)?)(cm|m)$/, '$1 $2');
export const datePart = (instant: string) => String(instant ?? '').slice(0, 10);

// Background of a band × mode-group cell: stronger with the count, white text when dark.
export function heat(value: number, largest: number): { background: string; color?: string } {
  const alpha = 0.07 + 0.6 * Math.pow(value / Math.max(1, largest), 0.6);
  return { background: `rgba(19, 116, 107, ${alpha.toFixed(2)})`, ...(alpha > 0.45 ? { color: '#fff' } : {}) };
}

export function entityCounts(dxcc: LogStatistics['dxcc']): { held: Set<string>; confirmed: number } {
  const held = new Set<string>();
  let confirmed = 0;
  for (const entity of CURRENT_ENTITIES) {
    const bands = dxcc?.[entity.code];
    if (!bands || Object.keys(bands).length === 0) continue;
    held.add(entity.code);
    if (Object.values(bands).includes('confirmed')) confirmed++;
  }
  return { held, confirmed };
}

// Largest first; equal totals keep the reply's order.
export const leadingModes = (modes: Array<{ mode: string; total: number }>) =>
  modes
    .map((m, i) => ({ ...m, i }))
    .sort((a, b) => b.total - a.total || a.i - b.i)
    .slice(0, 5);

// Beyond this many years their labels stand upright: side by side they no longer fit.
const MANY_YEARS = 16;
const contacts = (n: number) => plural(n, 'łączność', 'łączności', 'łączności');

export function BandLabel({ band }: { band: string }) {
  const match = /^(\d+(?:\.\d+)?)(m|cm|mm)$/.exec(band);
  if (!match) return <>{band}</>;
  return (
    <>
      {match[1]}
      <small className="band-unit">{match[2]}</small>
    </>
  );
}

export function BandCard({ stats }: { stats: { total: number; today: number; bands: Array<{ band: string; total: number; today: number }>; modes: Array<{ mode: string; total: number }> } }) {
  const byName = new Map(stats.bands.map((b) => [b.band, b]));
  const shown = [...STANDARD_BANDS, ...stats.bands.map((b) => b.band).filter((b) => !STANDARD_BANDS.includes(b))];
  const largest = Math.max(1, ...stats.bands.map((b) => b.total));
  return (
    <section className="stats-card band-card">
      <header>
        <h3>{translate('Pasma')}</h3>
        <span>
          {translate('dziś')} <strong>{stats.today}</strong> {translate('· razem')} {formatNumber(stats.total)}
        </span>
      </header>
      <div className="band-bars">
        {shown.map((name) => {
          const row = byName.get(name);
          const total = row?.total ?? 0;
          const today = row?.today ?? 0;
          return (
            <div key={name} className="band-bar" title={translate('{0}: {1}, dziś {2}', { 0: name, 1: qsoCount(total), 2: String(today) })}>
              <span className="bar-count">{total > 0 ? formatNumber(total) : ''}</span>
              <div className="bar-all" style={{ height: `${(total / largest) * 100}%` }}>
                {today > 0 && <div className="bar-today" style={{ height: `${Math.max(8, (today / total) * 100)}%` }} />}
              </div>
              <span className="bar-label">
                <BandLabel band={name} />
              </span>
            </div>
          );
        })}
      </div>
      {stats.modes.length > 0 && (
        <p className="band-modes">
          {leadingModes(stats.modes).map((m) => (
            <span key={m.mode}>
              <strong>{m.mode}</strong> {Math.round((m.total / Math.max(1, stats.total)) * 100)}%{' '}
            </span>
          ))}
        </p>
      )}
    </section>
  );
}

export function FillFromCallsignsDialog({ survey, onClose }: { survey: CallsignSurvey; onClose: (changed: boolean) => void }) {
  const [progress, setProgress] = useState<Progress | null>(null);
  const [running, setRunning] = useState(false);
  const [corrected, setCorrected] = useState<number | null>(null);
  const [failure, setFailure] = useState('');
  const run = useGate();
  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    void listenProgress((payload) => setProgress(payload as unknown as Progress)).then(
      (fn) => (gone ? fn() : (unlisten = fn)),
      () => {},
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  const fill = async () => {
    setRunning(true);
    setFailure('');
    setProgress(null);
    try {
      const reply = await run({ command: 'fill_from_callsigns' }, false);
      setCorrected(reply?.corrected ?? 0);
    } catch (error) {
      setFailure(errorText(error));
    } finally {
      setRunning(false);
    }
  };
  const close = () => {
    if (!running) onClose(corrected !== null);
  };
  const stage = progress ? ImportStages[progress.stage] : undefined;
  const zones = Math.max(survey.fields?.CQZ ?? 0, survey.fields?.ITUZ ?? 0);
  return (
    <WorkspaceModal title={translate('Uzupełnij kraj i strefy ze znaku')} className="import-modal" onClose={close}>
      {corrected !== null ? (
        <>
          <p role="status">{translate('Uzupełniono {0}.', { 0: contacts(corrected) })}</p>
          <footer className="dialog-actions">
            <button type="button" className="primary" onClick={close}>
              {translate('Gotowe')}
            </button>
          </footer>
        </>
      ) : (
        <>
          <p>
            {translate(
              '{0} nie ma kraju (pola DXCC). Kraj, kontynent i strefy wylicza się ze znaku; bez kraju zostają np. stacje /MM — statek nie leży w żadnym kraju.',
              { 0: contacts(survey.without_entity) },
            )}
          </p>
          <div className="import-summary">
            <div className="new">
              <strong>{formatNumber(survey.entities)}</strong>
              <span>{translate('Dostanie kraj')}</span>
            </div>
            <div>
              <strong>{formatNumber(zones)}</strong>
              <span>{translate('Dostanie strefy CQ i ITU')}</span>
            </div>
            <div>
              <strong>{formatNumber(survey.unplaced)}</strong>
              <span>{translate('Zostaje bez kraju')}</span>
            </div>
          </div>
          <p className="muted">
            {translate(
              'Tylko puste pola: kraj i strefy z pliku, z QRZ i wpisane ręcznie zostają. Każda łączność dostaje zwykłą poprawkę, widoczną w historii i na innych urządzeniach. Strefy ze znaku to przybliżenie — w USA, Kanadzie czy Rosji znak nie mówi, gdzie mieszka operator.',
            )}
          </p>
          <p className="muted">
            {translate('Tabela prefiksów: Jim Reisert AD1C, country-files.com')} · {survey.version}
          </p>
          {failure && (
            <p className="message error" role="alert">
              {failure}
            </p>
          )}
          {running ? (
            <div className="fill-progress">
              <progress max={1} value={bar(progress)} />
              <p role="status">
                {stage ? translate(stage.label) : translate('Przygotowanie…')}
                {stageCount(progress) && <code>{stageCount(progress)}</code>}
              </p>
            </div>
          ) : (
            <footer className="dialog-actions">
              <button type="button" onClick={close}>
                {translate('Anuluj')}
              </button>
              <button type="button" className="primary" disabled={survey.completed === 0} onClick={() => void fill()}>
                {translate('Uzupełnij {0}', { 0: contacts(survey.completed) })}
              </button>
            </footer>
          )}
        </>
      )}
    </WorkspaceModal>
  );
}

type Choice = 'all' | 'held' | 'missing';

export function StatisticsView({ filter, version }: { filter: LogFilter; version: number }) {
  const language = useLanguage();
  const [stats, setStats] = useState<LogStatistics | null>(null);
  const [failure, setFailure] = useState('');
  const [choice, setChoice] = useState<Choice>('all');
  const [search, setSearch] = useState('');
  const [survey, setSurvey] = useState<CallsignSurvey | null>(null);
  const [filling, setFilling] = useState(false);
  const [refresh, setRefresh] = useState(0);
  const dxccCard = useRef<HTMLElement>(null);
  const filterText = JSON.stringify(filter);

  useEffect(() => {
    let live = true;
    readPastGate({ command: 'callsign_survey' }).then(
      (reply) => live && setSurvey(reply),
      () => live && setSurvey(null),
    );
    return () => {
      live = false;
    };
  }, [version, refresh]);

  useEffect(() => {
    let live = true;
    setFailure('');
    readPastGate({ command: 'statistics', filter: JSON.parse(filterText) }).then(
      (reply) => live && setStats(reply),
      (error) => live && setFailure(errorText(error)),
    );
    return () => {
      live = false;
    };
  }, [filterText, version, refresh]);

  // A long log's years scroll sideways: the newest, the ones the operator looks for, are in
  // sight when the years come and whenever they change.
  const yearBars = useRef<HTMLDivElement>(null);
  const yearsText = stats ? stats.years.map((y) => y.year).join() : '';
  useLayoutEffect(() => {
    const bars = yearBars.current;
    if (bars) bars.scrollLeft = bars.scrollWidth;
  }, [yearsText]);

  const counts = useMemo(() => entityCounts(stats?.dxcc ?? {}), [stats]);
  const rows = useMemo(() => {
    const wanted = search.trim().toLowerCase();
    const collator = new Intl.Collator(localeTag());
    return CURRENT_ENTITIES.filter((e) => (choice === 'all' ? true : choice === 'held' ? counts.held.has(e.code) : !counts.held.has(e.code)))
      .map((e) => ({ ...e, shown: entityShownName(e) }))
      .filter((e) => !wanted || e.name.toLowerCase().includes(wanted) || e.shown.toLowerCase().includes(wanted) || e.code === wanted)
      .sort((a, b) => collator.compare(a.shown, b.shown));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the names and their order follow the language
  }, [choice, search, counts, language]);

  if (failure)
    return (
      <div className="message error" role="alert">
        {failure}
      </div>
    );
  if (!stats) return <p className="stats-view">{translate('Liczenie…')}</p>;

  const held = counts.held.size;
  const entitiesTotal = CURRENT_ENTITIES.length;
  const largestYear = Math.max(1, ...stats.years.map((y) => y.count));
  const peak = stats.years.findIndex((y) => y.count === largestYear);
  const c = stats.confirmations;
  const share = (part: number, whole: number) => (whole > 0 ? part / whole : 0);
  const largestGroup = Math.max(1, ...stats.bands.flatMap((b) => [b.cw, b.phone, b.data]));
  const groupCell = (value: number) =>
    value === 0 ? (
      <td className="zero">·</td>
    ) : (
      <td style={heat(value, largestGroup)}>{formatNumber(value)}</td>
    );

  return (
    <section className="stats-view" aria-label={translate('Statystyki')}>
      <div className="stats-kpis">
        <div>
          <strong>{formatNumber(stats.qsos)}</strong>
          <span>QSO</span>
        </div>
        <div>
          <strong>{formatNumber(stats.calls)}</strong>
          <span>{translate('znaków')}</span>
        </div>
        <button type="button" onClick={() => dxccCard.current?.scrollIntoView({ behavior: 'smooth', block: 'start' })}>
          <strong>
            {formatNumber(held)}/{formatNumber(entitiesTotal)}
          </strong>
          <span>{translate('DXCC · {0} potw.', { 0: formatNumber(counts.confirmed) })}</span>
        </button>
        <div>
          <strong>
            {formatNumber(stats.squares)}/{formatNumber(SQUARE_COUNT)}
          </strong>
          <span>{translate('kwadratów')}</span>
        </div>
        <div>
          <strong>{formatNumber(stats.years_on_air)}</strong>
          <span>{translate('lat w eterze')}</span>
        </div>
      </div>
      <div className="stats-grid">
        <div>
          <section className="stats-card">
            <h3>{translate('QSO w latach')}</h3>
            {stats.years.length === 0 ? (
              <p>{translate('Brak łączności w filtrze.')}</p>
            ) : (
              <div ref={yearBars} className={stats.years.length > MANY_YEARS ? 'year-bars many' : 'year-bars'}>
                {stats.years.map((y, i) => {
                  const name = `${y.year}: ${formatNumber(y.count)} QSO`;
                  return (
                    <div key={y.year} className="year-column">
                      <div className={`year-bar${i === peak ? ' peak' : ''}`} style={{ height: `${(y.count / largestYear) * 100}%` }} title={name} aria-label={name} role="img" />
                      <span>{y.year}</span>
                    </div>
                  );
                })}
              </div>
            )}
          </section>
          {c && (
            <section className="stats-card">
              <h3>{translate('Potwierdzenia')}</h3>
              <p>
                <strong className="big">{formatNumber(c.confirmed)}</strong>{' '}
                {translate('z {0} · {1}% — dowolnym kanałem', { 0: formatNumber(stats.qsos), 1: String(Math.round(share(c.confirmed, stats.qsos) * 100)) })}
              </p>
              <div className="confirm-bar">
                <div style={{ width: `${share(c.confirmed, stats.qsos) * 100}%` }} />
              </div>
              <table className="channel-table">
                <tbody>
                  {(
                    [
                      ['Karta QSL', c.card],
                      ['LoTW', c.lotw],
                      ['eQSL', c.eqsl],
                      ['QRZ', c.qrz],
                      ['Plik QSL', c.file],
                    ] as const
                  ).map(([label, count]) => (
                    <tr key={label}>
                      <th scope="row">{translate(label)}</th>
                      <td>{formatNumber(count)}</td>
                      <td>
                        <div className="confirm-bar">
                          <div style={{ width: `${share(count, c.confirmed) * 100}%` }} />
                        </div>
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
              <p className="muted">
                {translate('Karty wysłane: {0} · bez odpowiedzi: {1}', { 0: formatNumber(c.cards_sent), 1: formatNumber(c.cards_awaited) })}
              </p>
            </section>
          )}
          {stats.vhf.length > 0 && (
            <section className="stats-card">
              <h3>{translate('UKF · kwadraty i ODX')}</h3>
              <table>
                <thead>
                  <tr>
                    <th>{translate('Pasmo')}</th>
                    <th>{translate('Kwadraty')}</th>
                    <th>ODX</th>
                    <th>{translate('Znak')}</th>
                    <th>{translate('Lokator')}</th>
                    <th>{translate('Data')}</th>
                  </tr>
                </thead>
                <tbody>
                  {stats.vhf.map((v) => (
                    <tr key={v.band}>
                      <td>{spacedBand(v.band)}</td>
                      <td>{formatNumber(v.squares)}</td>
                      <td>{v.odx ? `${formatNumber(v.odx.km)} km` : '—'}</td>
                      <td>{v.odx?.call ?? ''}</td>
                      <td>{v.odx ? locatorCase(v.odx.gridsquare) : ''}</td>
                      <td>{v.odx ? datePart(v.odx.start_utc) : ''}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </section>
          )}
        </div>
        <div>
          <BandCard
            stats={{
              total: stats.qsos,
              today: stats.today ?? 0,
              bands: stats.bands.map((b) => ({ band: b.band, total: b.total, today: b.today ?? 0 })),
              modes: stats.modes ?? [],
            }}
          />
          <section className="stats-card">
            <h3>{translate('Pasma i emisje')}</h3>
            <table className="group-table">
              <thead>
                <tr>
                  <th />
                  <th>CW</th>
                  <th>{translate('Fonia')}</th>
                  <th>{translate('Cyfrowe')}</th>
                  <th>{translate('Razem')}</th>
                </tr>
              </thead>
              <tbody>
                {stats.bands.map((b) => (
                  <tr key={b.band}>
                    <th scope="row">{spacedBand(b.band)}</th>
                    {groupCell(b.cw)}
                    {groupCell(b.phone)}
                    {groupCell(b.data)}
                    <td className="total">{formatNumber(b.total)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          </section>
        </div>
      </div>
      <section className="stats-card dxcc-card" ref={dxccCard}>
        <header>
          <h3>
            DXCC · {formatNumber(held)} / {formatNumber(entitiesTotal)}
          </h3>
          <span role="group" aria-label={translate('Które podmioty')} className="segmented">
            {(
              [
                ['all', 'Wszystkie', entitiesTotal],
                ['held', 'Mam', held],
                ['missing', 'Brakuje', entitiesTotal - held],
              ] as const
            ).map(([value, label, count]) => (
              <button key={value} type="button" aria-pressed={choice === value} onClick={() => setChoice(value)}>
                {translate(label)} {formatNumber(count)}
              </button>
            ))}
          </span>
          <label>
            <span className="visually-hidden">{translate('Szukaj podmiotu')}</span>
            <input type="search" aria-label={translate('Szukaj podmiotu')} placeholder={translate('Podmiot lub numer…')} value={search} onChange={(e) => setSearch(e.target.value)} />
          </label>
          <span className="legend">
            <span className="slot-mark confirmed" /> {translate('potwierdzone')} <span className="slot-mark worked" /> {translate('pracowane')}
          </span>
        </header>
        {survey && survey.entities > 0 && (
          <p className="fill-note">
            {translate('{0} nie ma kraju (pola DXCC) i nie liczy się na tej liście ani w programach.', { 0: contacts(survey.without_entity) })}{' '}
            <button type="button" className="link" onClick={() => setFilling(true)}>
              {translate('Uzupełnij ze znaku…')}
            </button>
          </p>
        )}
        <div className="dxcc-scroll">
          <table className="dxcc-table">
            <thead>
              <tr>
                <th />
                <th />
                {DXCC_BANDS.map((b) => (
                  <th key={b}>{b.replace(/m$/, '')}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {rows.map((e) => {
                const bands = stats.dxcc?.[e.code] ?? {};
                return (
                  <tr key={e.code} className={counts.held.has(e.code) ? undefined : 'missing'}>
                    <td>{e.code}</td>
                    <td>{e.shown === e.name ? entityTitle(e.name) : e.shown}</td>
                    {DXCC_BANDS.map((b) => {
                      const status = bands[b];
                      const word = status === 'confirmed' ? translate('potwierdzone') : status === 'worked' ? translate('pracowane') : '—';
                      return (
                        <td key={b}>
                          <span
                            className={`slot-mark${status === 'confirmed' ? ' confirmed' : status === 'worked' ? ' worked' : ''}`}
                            title={`${spacedBand(b)}: ${word}`}
                          />
                        </td>
                      );
                    })}
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      </section>
      {filling && survey && (
        <FillFromCallsignsDialog
          survey={survey}
          onClose={(changed) => {
            setFilling(false);
            if (changed) setRefresh((r) => r + 1);
          }}
        />
      )}
    </section>
  );
}
