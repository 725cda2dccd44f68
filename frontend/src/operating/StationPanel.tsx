// Who the other station is and what the log holds about it, the recent contacts, the UTC clock
// and the bearing beside the locator.
import { Fragment, Suspense, lazy, memo, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { holdSettled, readPastGate } from '../bridge';
import { loadRetried } from '../chunks';
import { clockTurn, whenClockFree } from './clockHold';
import { DICTIONARY, currentLanguage, formatNumber, qsoCount, translate, useLanguage } from '../language';
import { countryShown } from '../country/countries';
import { currentContact } from '../kit/facts';
import { locatorCentre, stationDistance } from '../kit/locator';
import { newsKindLabel } from '../log/tableLogic';
import { STANDARD_BANDS } from '../log/StatisticsView';
import '../map/map.css';
import {
  CONTEXT_FIELDS,
  effectiveValue,
  elsewhereNote,
  formatLocator,
  gatherValues,
  historyData,
  relativeAge,
  sourceText,
  type EntryForm,
  type GatheredValues,
} from './operatingModel';
import type { QsoView } from '../types/log';
import type { ContactHistory, HistoryContact, HistorySlot, LookupAnswer } from '../types/operating';

export const ASK_PAUSE_MS = 300;
// The panel names the station of the last key once its history is there, or this long after
// the history was asked for: each drawing of the panel, its bands, history and map, costs the
// web view far more than a key, so it is drawn once per call, with what the log says about it,
// and never for the call's beginnings (the operator reads only the call that stays).
export const HISTORY_WAIT_MS = 200;
// The clock's next second waits from this long before the panel may change until it has (clockHold.ts).
const CLOCK_LEAD_MS = 60;

// Its code and map data come with the first contact that needs it, or before, once the screen
// has been idle for a while with an own locator set (usePathMapAhead).
const loadPathMap = () => loadRetried(() => import('../map/PathMap'));
const PathMap = lazy(loadPathMap);

// Loads the path map's module and projects its base map while the page is idle, so that the
// session's first call costs the web view no more than the calls after it.
function usePathMapAhead(wanted: boolean) {
  useEffect(() => {
    if (!wanted) return;
    const prepare = () => void loadPathMap().then((module) => module.prepareBaseMap(), () => {});
    const idle = (window as Window & { requestIdleCallback?: (run: () => void, options?: { timeout: number }) => number }).requestIdleCallback;
    if (idle) {
      const handle = idle(prepare, { timeout: 5000 });
      return () => window.cancelIdleCallback?.(handle);
    }
    const timer = setTimeout(prepare, 2000);
    return () => clearTimeout(timer);
  }, [wanted]);
}

export interface RequestState<T> {
  call: string;
  pending: boolean;
  data?: T;
  error?: string;
}

export interface StationContext {
  call: string;
  history: RequestState<ContactHistory> | null;
  online: RequestState<LookupAnswer> | null;
  values: GatheredValues;
}

// The station context of the call as typed, and `shown`, the same for the call that the station
// panel shows: the typed call once its history has come (or HISTORY_WAIT_MS after it was asked
// for), or ASK_PAUSE_MS after the last key where nothing is asked.
export interface TypedStationContext extends StationContext {
  shown: StationContext;
}

// A hold on the page's settled mark let go once the next key's own hold is taken: the effect of
// the next key runs in the same commit, after this one's clean-up, and a mark let go between the
// two asked the page for a frame of its own at every key of a call, to put it back for nothing.
const handOver = (release: () => void) => queueMicrotask(release);

export function useStationContext(
  typed: string,
  refresh: unknown,
  lookup: { provider: string; username: string } | null,
  active: boolean,
  band: string,
  mode: string,
  contest: string,
): TypedStationContext {
  const call = typed.trim().toUpperCase();
  const [settled, setSettled] = useState(call);
  const [history, setHistory] = useState<RequestState<ContactHistory> | null>(null);
  const [online, setOnline] = useState<RequestState<LookupAnswer> | null>(null);
  const pass = useRef(0);
  const account = lookup ? `${lookup.provider}\n${lookup.username}` : '';
  const settledNow = useRef(settled);
  settledNow.current = settled;
  useEffect(() => {
    const mine = ++pass.current;
    const current = () => mine === pass.current;
    if (!active || call.length < 3) {
      // The page is not settled while the panel has a call still to name.
      const changes = settledNow.current !== call;
      const release = changes ? holdSettled() : () => {};
      const turn = changes ? clockTurn(ASK_PAUSE_MS - CLOCK_LEAD_MS) : null;
      const timer = setTimeout(() => {
        if (current()) {
          setSettled(call);
          turn?.drawn();
        }
        release();
      }, ASK_PAUSE_MS);
      return () => {
        clearTimeout(timer);
        turn?.end();
        handOver(release);
      };
    }
    // Held from the key until the panel names the call with its history (and the lookup's
    // answer): the pauses between are the panel's own, and the page is not settled meanwhile.
    const release = holdSettled();
    let awaited = account ? 2 : 1;
    const arrived = () => {
      if (--awaited === 0) release();
    };
    // Until the panel names this call, its lookup answer waits here: put in place on its own,
    // it would take the shown call's answer away from the panel, drawn again for nothing.
    let named = false;
    let lookupAnswer: RequestState<LookupAnswer> | null = null;
    let late: ReturnType<typeof setTimeout> | undefined;
    // Set together with the history, so that the screen draws the panel once with all of it.
    const turn = clockTurn(ASK_PAUSE_MS - CLOCK_LEAD_MS);
    const name = () => {
      named = true;
      turn.drawn();
      if (account) setOnline(lookupAnswer ?? { call, pending: true });
      setSettled(call);
    };
    const timer = setTimeout(() => {
      const answered = (state: RequestState<ContactHistory>) => {
        if (!current()) return;
        setHistory(state);
        if (!named) name();
        arrived();
      };
      void readPastGate({ command: 'contact_history', call, band, mode, contest }).then(
        (reply) => answered({ call, pending: false, data: historyData(reply) }),
        () => answered({ call, pending: false, error: translate('Nie udało się odczytać historii.') }),
      );
      if (account) {
        const looked = (state: RequestState<LookupAnswer>) => {
          if (!current()) return;
          lookupAnswer = state;
          if (named) setOnline(state);
          arrived();
        };
        void readPastGate({ command: 'lookup', call }).then(
          (reply) => looked({ call, pending: false, data: reply }),
          () => looked({ call, pending: false, error: translate('Katalog niedostępny. Możesz logować ręcznie.') }),
        );
      }
      // A slow history: the panel names the call meanwhile, its history pending.
      late = setTimeout(() => {
        if (!current() || named) return;
        setHistory((h) => (h && h.call === call ? { ...h, pending: true } : { call, pending: true }));
        name();
      }, HISTORY_WAIT_MS);
    }, ASK_PAUSE_MS);
    return () => {
      clearTimeout(timer);
      clearTimeout(late);
      turn.end();
      handOver(release);
    };
  }, [call, refresh, account, active, band, mode, contest]);
  useEffect(() => () => void pass.current++, []);
  const typedContext = useContextFor(call, history, online);
  // The same object while nothing it holds changes, so the panel draws nothing again for a key.
  const shown = useContextFor(settled, history, online);
  return { ...typedContext, shown };
}

// The context of one call: only the answers that belong to it, so that a lookup still standing
// for the call before never lends its locator (and the path map its square) to this one.
function useContextFor(call: string, history: RequestState<ContactHistory> | null, online: RequestState<LookupAnswer> | null): StationContext {
  const ownHistory = history && history.call === call ? history : null;
  const ownOnline = online && online.call === call ? online : null;
  const historyNow = ownHistory?.data;
  const onlineNow = ownOnline?.data;
  const values = useMemo(() => gatherValues(historyNow ?? null, onlineNow ?? null), [historyNow, onlineNow]);
  return useMemo(() => ({ call, history: ownHistory, online: ownOnline, values }), [call, ownHistory, ownOnline, values]);
}

// `loaded` turns true with the first answer: until then an empty list says nothing about the log.
export function useRecentRows(active: boolean, version: number): { rows: QsoView[]; news: Record<string, string[]>; loaded: boolean } {
  const [state, setState] = useState<{ rows: QsoView[]; news: Record<string, string[]>; loaded: boolean }>({ rows: [], news: {}, loaded: false });
  useEffect(() => {
    if (!active) return;
    let live = true;
    void readPastGate({
      command: 'rows',
      page: 'active',
      query: '',
      sort: 'time',
      descending: true,
      offset: 0,
      limit: 60,
    }).then(
      (reply) => live && Array.isArray(reply?.rows) && setState({ rows: reply.rows, news: reply.news ?? {}, loaded: true }),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [active, version]);
  return state;
}

const GROUP_LABELS: Record<string, string> = { CW: 'CW', PHONE: 'Fonia', DATA: 'Cyfrowe', IMAGE: 'Obraz' };
export const groupLabel = (group: string) => (group in GROUP_LABELS ? translate(GROUP_LABELS[group]) : group);

function BandHead({ band }: { band: string }) {
  const match = /^(\d+(?:\.\d+)?)(mm|cm|m)$/.exec(band);
  if (!match) return <>{band}</>;
  return (
    <>
      {match[1]}
      <small>{match[2]}</small>
    </>
  );
}

export function SlotGrid({
  call,
  slots,
  country,
  countryName,
  band,
  group,
  b4,
  picked,
  onPick,
}: {
  call: string;
  slots: HistorySlot[];
  country: ContactHistory['country'];
  countryName: string;
  band: string;
  group: string;
  b4: boolean;
  picked: HistorySlot | null;
  onPick: (slot: HistorySlot | null) => void;
}) {
  // Memoised where it is drawn: its texts follow the language as well.
  useLanguage();
  const groups = ['CW', 'PHONE', 'DATA', ...(slots.some((s) => s.group === 'IMAGE') ? ['IMAGE'] : [])];
  const bands = [...STANDARD_BANDS];
  for (const b of [...slots.map((s) => s.band), band]) if (b && !bands.includes(b)) bands.push(b);
  // Each cell's slot and the country's, its group's label and its country text, found once: the
  // grid has some fifty cells, drawn with every station named.
  const slotAt = new Map(slots.map((s) => [`${s.band}|${s.group}`, s]));
  const countryAt = new Map((country ?? []).map((s) => [`${s.band}|${s.group}`, s]));
  const groupLabels = new Map(groups.map((g) => [g, groupLabel(g)]));
  const countryTexts = new Map<string, string>();
  const countryText = (count: number, confirmed: number) => {
    if (!countryName) return '';
    const key = `${count}|${confirmed}`;
    let text = countryTexts.get(key);
    if (text === undefined) {
      text =
        count > 0
          ? ` · ${translate('{0}: {1}, potwierdzone {2}', { 0: countryName, 1: qsoCount(count), 2: confirmed })}`
          : ` · ${translate('{0}: jeszcze nic', { 0: countryName })}`;
      countryTexts.set(key, text);
    }
    return text;
  };
  return (
    <table className="slot-grid" aria-label={translate('Pasma i emisje z tą stacją')}>
      <thead>
        <tr>
          <th />
          {bands.map((b) => (
            <th key={b} className={b === band ? 'current' : undefined}>
              <BandHead band={b} />
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {groups.map((g) => (
          <tr key={g}>
            <th className={g === group ? 'current' : undefined}>{groupLabels.get(g)}</th>
            {bands.map((b) => {
              const slot = slotAt.get(`${b}|${g}`);
              const current = b === band && g === group;
              const marks = [
                current ? 'current' : '',
                slot && picked && picked.band === b && picked.group === g ? 'picked' : '',
                current && b4 ? 'b4' : '',
                slot ? 'worked' : '',
                slot && slot.confirmed > 0 ? 'confirmed' : '',
              ].filter(Boolean);
              const where = `${b} ${groupLabels.get(g)}`;
              if (!slot) {
                const c = countryAt.get(`${b}|${g}`);
                return (
                  <td key={b} className={marks.join(' ') || undefined} title={where + countryText(c?.count ?? 0, c?.confirmed ?? 0)}>
                    <span className="slot-empty" />
                  </td>
                );
              }
              const isPicked = marks.includes('picked');
              const label =
                translate('{0}: {1} QSO z {2}, potwierdzone {3}', { 0: where, 1: slot.ids.length, 2: call, 3: slot.confirmed }) +
                countryText(slot.country ?? 0, slot.country_confirmed ?? 0);
              return (
                <td key={b} className={marks.join(' ')}>
                  <button type="button" title={label} aria-label={label} aria-pressed={isPicked} onClick={() => onPick(isPicked ? null : slot)}>
                    {slot.ids.length}
                  </button>
                </td>
              );
            })}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

// A typed QTH, name or locator draws the panel again; the bands stay as they are.
const SteadySlotGrid = memo(SlotGrid);
const NO_SLOTS: HistorySlot[] = [];
const NO_COUNTRY: NonNullable<ContactHistory['country']> = [];

const CHANNELS: ReadonlyArray<{ id: string; letter: string; name: string }> = [
  { id: 'card', letter: 'Q', name: 'karta QSL' },
  { id: 'lotw', letter: 'L', name: 'LoTW' },
  { id: 'eqsl', letter: 'e', name: 'eQSL' },
  { id: 'qrz', letter: 'R', name: 'QRZ.com' },
  { id: 'qsl_file', letter: 'P', name: 'plik QSL z vantrela' },
];

// What the marks of one set of channels say, made once for each set and language: a station's
// list draws the marks of every contact, most of them with the same channels.
interface QslTexts {
  named: string;
  tip: string;
  runs: Array<{ yes: boolean; text: string }>;
}
// Kept for the texts as registered now: a dictionary loaded later makes them anew.
const qslTextsByDictionary = new WeakMap<object, Map<string, QslTexts>>();
function qslTextsOf(channels: string[]): QslTexts {
  let qslTexts = qslTextsByDictionary.get(DICTIONARY);
  if (!qslTexts) qslTextsByDictionary.set(DICTIONARY, (qslTexts = new Map()));
  const key = `${currentLanguage()}|${CHANNELS.map((c) => (channels.includes(c.id) ? 1 : 0)).join('')}`;
  const kept = qslTexts.get(key);
  if (kept) return kept;
  const named = CHANNELS.filter((c) => channels.includes(c.id)).map((c) => translate(c.name));
  const tip = CHANNELS.map((c) => `${c.letter} · ${translate(c.name)}: ${translate(channels.includes(c.id) ? 'potwierdzone' : 'brak')}`).join('\n');
  // The letters in runs, a box only for each run of confirmed ones: a station's list holds a row
  // of these for each contact, and a box a letter was most of the nodes the list put in and took
  // out again with every call named and emptied.
  const runs: Array<{ yes: boolean; text: string }> = [];
  for (const c of CHANNELS) {
    const yes = channels.includes(c.id);
    const last = runs[runs.length - 1];
    if (last && last.yes === yes) last.text += c.letter;
    else runs.push({ yes, text: c.letter });
  }
  const texts = { named: named.length ? named.join(', ') : translate('brak'), tip, runs };
  qslTexts.set(key, texts);
  return texts;
}

export function QslMarks({ channels, label }: { channels: string[]; label: string }) {
  const { named, tip, runs } = qslTextsOf(channels);
  return (
    <span className="qsl-marks" title={tip} aria-label={`${label}: ${named}`}>
      <span className="qsl-letters" aria-hidden="true">
        {runs.map((run) => (run.yes ? <b key={run.text}>{run.text}</b> : run.text))}
      </span>
    </span>
  );
}

export interface StationPanelProps {
  context: StationContext;
  // The entry's values; its call is not read.
  entry: EntryForm;
  onUse: (key: string, value: string) => void;
  disabled: boolean;
  currentBand: string;
  contest?: string;
  inActivation?: number;
  myGrid: string;
  picked: HistorySlot | null;
  onPick: (slot: HistorySlot | null) => void;
}

// Drawn again only when what it shows changes: the operating screen hands it the entry without
// the call (which it takes from the context once the keys pause) and handlers that stay the same.
export const StationPanel = memo(function StationPanel({
  context,
  entry,
  onUse,
  disabled,
  currentBand,
  contest,
  inActivation,
  myGrid,
  picked,
  onPick,
}: StationPanelProps) {
  // Memoised: a new language would otherwise leave the panel in the old one.
  useLanguage();
  const { call, history, online, values } = context;
  const data = history?.data;
  const shown = (key: string) => effectiveValue(values, call, entry, key);
  const tip = (key: string) => sourceText(values, key, shown(key));
  const name = shown('NAME');
  const qth = shown('QTH');
  const country = countryShown(shown('COUNTRY'), shown('DXCC'));
  const grid = shown('GRIDSQUARE');
  const distance = call ? stationDistance(myGrid, grid, data?.place ?? null) : null;
  const profile = online?.data?.profile;
  const allSources = [...new Set(Object.values(values).flatMap((list) => list.flatMap((g) => g.sources)))].map((s) => translate(s));
  const contestContacts =
    contest && data ? data.contacts.filter((c) => (c.fields?.CONTEST_ID ?? '').toUpperCase() === contest.toUpperCase()) : [];
  const channels = [...new Set((data?.channels ?? []).flat())];
  // The path map, once needed, stays while the panel does, hidden without a call: a new map for
  // each contact would build its drawing context again at the first key of the next call, and the
  // keys after it would wait for that. It is first needed once there is a path to draw, after
  // the call's history or a locator, not at the first key: loading it and building its drawing
  // context takes the web view seconds without a GPU, and keys typed meanwhile would wait.
  const mapNeeded = useRef(false);
  const mapped = locatorCentre(myGrid) !== null;
  usePathMapAhead(mapped);
  if (call && mapped && (locatorCentre(grid) !== null || data?.place)) mapNeeded.current = true;
  // The station's bands, once there were some, stay in the page, hidden while no station with
  // a history is named: the next station's are written into the same cells, instead of some
  // fifty cells made at each call named and taken out again at each call emptied.
  const bandsNow = useMemo(
    () =>
      call && data
        ? {
            call,
            slots: data.slots ?? NO_SLOTS,
            country: data.country ?? NO_COUNTRY,
            countryName: country,
            band: currentBand,
            group: data.group ?? '',
            b4: !!data.b4,
          }
        : null,
    [call, data, country, currentBand],
  );
  const keptBands = useRef(bandsNow);
  if (bandsNow) keptBands.current = bandsNow;
  const bands = keptBands.current;
  const bandsShown = bandsNow !== null;
  return (
    <section className="panel station-panel" aria-label={translate('Kontekst QSO')}>
      <h3>
        <span className="frame-number">2</span> {translate('Korespondent')}
      </h3>
      {!call && <p className="hint">{translate('Wpisz znak — pojawi się, kto to i na jakich pasmach już była łączność.')}</p>}
      {(call || (mapped && mapNeeded.current)) && (
        <div className="station-overview">
          {call && (
            <div className="station-details">
              <p className="station-identity">
                {name && <strong title={tip('NAME')}>{name} </strong>}
                <span>{call}</span>
              </p>
              <p className="station-where">
                {!qth && !country && !grid && translate('QTH nieznane')}
                {qth && <span title={tip('QTH')}>{qth} </span>}
                {country && <span title={tip('COUNTRY')}>{country} </span>}
                {grid && <span title={tip('GRIDSQUARE')}>{formatLocator(grid)} </span>}
                {distance && (
                  <span
                    className={distance.rough ? 'distance rough' : 'distance'}
                    title={
                      distance.rough
                        ? translate(
                            'Przybliżone: do środka kraju z prefiksu, od {0}. Dokładne, gdy znany jest lokator korespondenta.',
                            { 0: myGrid },
                          )
                        : translate('Odległość i azymut od {0}', { 0: myGrid })
                    }
                  >
                    {distance.rough ? '≈ ' : ''}
                    {translate('{0} km · {1}°', { 0: formatNumber(distance.km), 1: distance.bearing })}
                  </span>
                )}
              </p>
              <p className="station-stats">
                {data && inActivation !== undefined && (
                  <span className={inActivation > 0 ? 'repeat' : undefined}>
                    {inActivation > 0
                      ? translate('już w tej aktywacji: {0}×', { 0: inActivation })
                      : translate('w tej aktywacji: —')}{' '}
                  </span>
                )}
                {data && contest && (
                  <span className={contestContacts.length ? 'repeat' : undefined}>
                    {contestContacts.length
                      ? translate('Już w zawodach: {0}× · {1}', {
                          0: contestContacts.length,
                          1: [...new Set(contestContacts.map((c) => c.band ?? ''))].join(', '),
                        })
                      : translate('Nowy w tych zawodach')}{' '}
                  </span>
                )}
                {data && data.count > 0 && (
                  <span>
                    {data.last?.start_utc ? (
                      <span title={data.last.start_utc.slice(0, 10)}>
                        {translate('{0} · ostatnie {1}', { 0: qsoCount(data.count), 1: relativeAge(data.last.start_utc, new Date()) })}
                      </span>
                    ) : (
                      qsoCount(data.count)
                    )}{' '}
                    <QslMarks channels={channels} label={translate('Potwierdzenia od tej stacji')} />
                  </span>
                )}
                {history?.pending && !data && <span>{translate('Historia…')} </span>}
                {online?.pending && <span>{translate('Katalog…')}</span>}
              </p>
            </div>
          )}
          {mapped && mapNeeded.current && (
            <Suspense fallback={<div className="path-map" hidden={!call} />}>
              <PathMap myGrid={myGrid} grid={call ? grid : ''} place={call ? (data?.place ?? null) : null} />
            </Suspense>
          )}
        </div>
      )}
      {bands && (
        <div className="kept-box" hidden={!bandsShown}>
          <SteadySlotGrid {...bands} picked={bandsShown ? picked : null} onPick={onPick} />
        </div>
      )}
      {call && (
        <>
          {history?.error && <p aria-live="polite">{history.error}</p>}
          {online?.error && <p aria-live="polite">{online.error}</p>}
          {call.includes('/') && <p className="hint">{translate('Znak łamany — lokalizację wpisz ręcznie, nie z katalogu.')}</p>}
          <ul className="alternatives">
            {CONTEXT_FIELDS.flatMap((field) =>
              (values[field.key] ?? [])
                .filter((g) => g.value.trim().toLocaleUpperCase() !== effectiveOwn(entry, field.key).trim().toLocaleUpperCase())
                .map((g) => (
                  <li key={`${field.key}:${g.value}`}>
                    <span>{translate(field.label)}</span> <strong>{g.value}</strong>{' '}
                    <small>{g.sources.map((s) => translate(s)).join(' + ')}</small>{' '}
                    <button
                      type="button"
                      disabled={disabled}
                      aria-label={translate('Użyj {0}: {1}', { 0: translate(field.label), 1: g.value })}
                      onClick={() => onUse(field.key, g.value)}
                    >
                      {effectiveOwn(entry, field.key) ? translate('Zmień') : translate('Uzupełnij')}
                    </button>
                  </li>
                )),
            )}
          </ul>
          <p className="station-more">
            {CONTEXT_FIELDS.filter((f) => !['NAME', 'QTH', 'COUNTRY', 'GRIDSQUARE'].includes(f.key)).map((f) => {
              const value = effectiveOwn(entry, f.key);
              return value ? (
                <span key={f.key} title={`${translate(f.label)} · ${sourceText(values, f.key, value)}`}>
                  {f.short ?? translate(f.label)} <b>{value}</b>{' '}
                </span>
              ) : null;
            })}
            {allSources.length > 0 && <span>{allSources.join(' + ')} </span>}
            {profile && (
              <span>
                {online?.data?.cached ? translate('pamięć lokalna') : translate('odczyt katalogu')}{' '}
                {String(profile.observed_at ?? '').slice(0, 16).replace('T', ' ')} UTC{' '}
              </span>
            )}
            {profile?.incomplete && (
              <span className="warning" title={translate('Niepełna odpowiedź katalogu. Część pól wymaga subskrypcji XML.')}>
                {translate('niepełna odpowiedź katalogu')}
              </span>
            )}
          </p>
        </>
      )}
    </section>
  );
});

// The entry's own value (what the operator or the screen wrote), not a suggestion.
function effectiveOwn(entry: EntryForm, key: string): string {
  return effectiveValue({}, '', entry, key);
}

// The heading of both contact lists: the columns they share, then the list's own.
function ContactsHead({ children }: { children: ReactNode }) {
  return (
    <thead>
      <tr>
        <th>{translate('Czas UTC')}</th>
        <th>{translate('Znak')}</th>
        <th>{translate('Pasmo')}</th>
        <th>{translate('Em.')}</th>
        <th>RST</th>
        {children}
      </tr>
    </thead>
  );
}

const minute = (instant: string | undefined) => String(instant ?? '').slice(0, 16).replace('T', ' ');

export interface StationHistoryProps {
  call: string;
  history: ContactHistory | undefined;
  pending: boolean;
  slot: HistorySlot | null;
  onAll: () => void;
  elsewhere: (contact: HistoryContact) => string;
}

export const RecentContacts = memo(function RecentContacts({
  rows,
  news,
  loaded,
  station,
  onOpen,
  onJournal,
}: {
  rows: QsoView[];
  news: Record<string, string[]>;
  loaded: boolean;
  station?: StationHistoryProps;
  onOpen: (id: string) => void;
  onJournal: (ids?: string[], label?: string) => void;
}) {
  useLanguage();
  // Found once for the rows given, not again each time the recent list comes back after a call.
  const shownRows = useMemo(() => recentShown(rows), [rows]);
  // The station's list, once there was one, stays in the page while the recent list is shown, and
  // the recent list while a station's is: each call named and each call emptied then only swaps
  // which one is shown, and the next station's rows are written into the rows already there,
  // instead of building some three hundred nodes of a list and taking them out again.
  const lastStation = useRef<StationHistoryProps | undefined>(undefined);
  if (station) lastStation.current = station;
  const kept = lastStation.current;
  // One section for both lists, its content changing: the list is a scrolling box of its own,
  // and putting another box in its place at every call shown and every call emptied had the
  // web view draw the whole screen around it again.
  return (
    <section
      className="panel recent-contacts"
      aria-label={station ? translate('Łączności z tą stacją') : translate('Ostatnie łączności')}
      aria-busy={(!station && !loaded) || undefined}
    >
      <div hidden={!!station}>
        <SteadyRecentRows shown={shownRows} news={news} loaded={loaded} onOpen={onOpen} onJournal={onJournal} />
      </div>
      {kept && (
        <div hidden={!station}>
          <SteadyStationHistory {...kept} onOpen={onOpen} onJournal={onJournal} />
        </div>
      )}
    </section>
  );
});

// The last few contacts of the log as the recent list shows them.
function recentShown(rows: QsoView[]) {
  return rows
    .map((row) => ({ row, contact: currentContact(row) }))
    .filter((r) => r.contact)
    .slice(0, 8);
}

function RecentRows({
  shown,
  news,
  loaded,
  onOpen,
  onJournal,
}: {
  shown: ReturnType<typeof recentShown>;
  news: Record<string, string[]>;
  loaded: boolean;
  onOpen: (id: string) => void;
  onJournal: (ids?: string[], label?: string) => void;
}) {
  // Memoised where it is drawn, and its inputs unchanged by a language change: without this its
  // texts stayed in the language it was first drawn in.
  useLanguage();
  return (
    <>
      <h3>
        <span className="frame-number">4</span> {translate('Ostatnie QSO')}{' '}
        <button type="button" className="link" onClick={() => onJournal()}>
          {translate('Dziennik →')}
        </button>
      </h3>
      {!loaded ? (
        // Before the log's first answer an empty list says nothing about the log.
        <p className="hint">{translate('Wczytuję…')}</p>
      ) : shown.length === 0 ? (
        <p className="hint">{translate('Jeszcze nic w dzienniku.')}</p>
      ) : (
        <table>
          <ContactsHead>
            <th>{translate('Referencje')}</th>
            <th>{translate('Nowość')}</th>
            <th>{translate('Notatka')}</th>
          </ContactsHead>
          <tbody>
            {shown.map(({ row, contact }) => {
              const c = contact!;
              const remote = (c.references ?? []).filter((r) => r.side === 'remote');
              const kinds = news[row.id] ?? [];
              return (
                <tr key={row.id} onClick={() => onOpen(row.id)}>
                  <td>
                    <Parts texts={minute(c.start_utc).split(' ')} />
                  </td>
                  <td>
                    <button
                      type="button"
                      className="link"
                      title={translate('Popraw {0} w Dzienniku', { 0: c.call })}
                      onClick={(event) => {
                        event.stopPropagation();
                        onOpen(row.id);
                      }}
                    >
                      {c.call}
                    </button>
                  </td>
                  <td>{c.band}</td>
                  <td>{c.mode}</td>
                  <td>
                    {c.rst_sent}/{c.rst_rcvd}
                  </td>
                  <td>{remote.length ? remote.map((r) => `${r.program} ${r.code}`).join(', ') : '—'}</td>
                  <td>{kinds.length ? <Parts texts={kinds.map((kind, i) => (i ? '' : '★ ') + newsKindLabel(kind))} /> : ''}</td>
                  <td title={c.comment}>{c.comment}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </>
  );
}

// Words a narrow list may put on lines of their own, each kept whole (a date, an hour, a kind of
// news), with the same text as when they stand on one line.
function Parts({ texts }: { texts: string[] }) {
  // The space between them stands outside the parts: a line may break only there.
  return texts.map((text, i) => (
    <Fragment key={i}>
      {i ? ' ' : ''}
      <span className="part">{text}</span>
    </Fragment>
  ));
}

function StationHistory({
  call,
  history,
  pending,
  slot,
  onAll,
  elsewhere,
  onOpen,
  onJournal,
}: StationHistoryProps & { onOpen: (id: string) => void; onJournal: (ids?: string[], label?: string) => void }) {
  // Memoised where it is drawn: its texts follow the language as well.
  useLanguage();
  const all = (history?.contacts ?? []).map((contact, i) => ({
    contact,
    id: history?.ids?.[i],
    channels: history?.channels?.[i] ?? [],
  }));
  const listed = slot ? all.filter((c) => c.id && slot.ids.includes(c.id)) : all;
  const label = slot ? [call, slot.band, groupLabel(slot.group)].join(' · ') : call;
  // Worded once for the list, not once a row.
  const openTitle = translate('Otwórz w Dzienniku');
  return (
    <>
      <h3>
        <span className="frame-number">4</span> {translate('Ostatnie QSO')} · {call}
        {slot && (
          <span className="pill">
            {slot.band} · {groupLabel(slot.group)}
            <button
              type="button"
              title={translate('Wszystkie łączności z {0}', { 0: call })}
              aria-label={translate('Wszystkie łączności z {0}', { 0: call })}
              onClick={onAll}
            >
              ×
            </button>
          </span>
        )}{' '}
        <button
          type="button"
          className="link"
          onClick={() => onJournal(listed.map((c) => c.id).filter((id): id is string => !!id), label)}
        >
          {translate('Dziennik →')}
        </button>
      </h3>
      {!history ? (
        pending && <p className="hint">{translate('Historia…')}</p>
      ) : listed.length === 0 ? (
        <p className="hint">{translate('Jeszcze nie było łączności z tą stacją.')}</p>
      ) : (
        <table>
          <ContactsHead>
            <th>QSL</th>
            <th>{translate('Notatka')}</th>
          </ContactsHead>
          <tbody>
            {listed.map(({ contact: c, id, channels }, i) => {
              const note = [elsewhere(c), c.comment ?? ''].filter(Boolean).join(' · ');
              return (
                // By place in the list: the next station's contacts are written into these rows.
                <tr key={i} onClick={() => id && onOpen(id)}>
                  <td>{minute(c.start_utc)}</td>
                  <td>
                    {id ? (
                      <button type="button" className="link" title={openTitle} onClick={(e) => (e.stopPropagation(), onOpen(id))}>
                        {c.call}
                      </button>
                    ) : (
                      c.call
                    )}
                  </td>
                  <td>{c.band}</td>
                  <td>{[c.mode, c.submode].filter(Boolean).join(' ')}</td>
                  <td>
                    {c.rst_sent}/{c.rst_rcvd}
                  </td>
                  <td>
                    <QslMarks channels={channels} label={translate('Potwierdzenia QSO {0}', { 0: String(c.start_utc ?? '').slice(0, 10) })} />
                  </td>
                  <td>{note}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </>
  );
}

// Drawn again only when what they show changes: the one not shown stays as it was.
const SteadyRecentRows = memo(RecentRows);
const SteadyStationHistory = memo(StationHistory);

export { elsewhereNote };

export function UtcClock({ visible }: { visible: boolean }) {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    if (!visible) return;
    let timer: ReturnType<typeof setInterval> | undefined;
    // One function for every second, so that seconds held together show once.
    const show = () => setNow(new Date());
    let forget = () => {};
    const start = () => {
      clearInterval(timer);
      forget();
      if (document.hidden) return;
      show();
      // A second held by a naming shows the moment it is let go.
      timer = setInterval(() => (forget = whenClockFree(show)), 1000);
    };
    start();
    document.addEventListener('visibilitychange', start);
    return () => {
      clearInterval(timer);
      forget();
      document.removeEventListener('visibilitychange', start);
    };
  }, [visible]);
  const iso = now.toISOString();
  return (
    <span className="utc-clock">
      <span>{iso.slice(0, 10)}</span> <span>{iso.slice(11, 19)}</span>
    </span>
  );
}

export function BearingField({ myGrid, grid, country }: { myGrid: string; grid: string; country: { latitude: number; longitude: number } | null }) {
  const distance = stationDistance(myGrid, grid, country);
  const title = !myGrid.trim()
    ? translate('Podaj lokator stacji w profilu pracy, a pojawi się tu azymut do korespondenta.')
    : distance?.rough
      ? translate('Przybliżony: do środka kraju z prefiksu. Dokładny, gdy znany jest lokator korespondenta.')
      : translate('Od {0} do {1}', { 0: myGrid, 1: grid });
  return (
    <div className="bearing-field" title={title}>
      <span>{translate('Azymut')}</span>
      {distance ? (
        <output>
          <span className={distance.rough ? 'arrow rough' : 'arrow'} style={{ transform: `rotate(${distance.bearing}deg)` }} aria-hidden="true">
            ↑
          </span>
          {distance.rough ? '≈' : ''}
          {distance.bearing}° {translate('{0} km', { 0: formatNumber(distance.km) })}
        </output>
      ) : (
        <output>—</output>
      )}
    </div>
  );
}
