// What the contact being typed means for the installed programs: the watcher that asks the
// backend a quarter of a second after the last change, the marks panel and the activation bar.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { holdSettled, readPastGate, sendBeside } from '../bridge';
import { translate, useLanguage } from '../language';
import {
  channelLabels,
  creditNumbers,
  displayName,
  markBadge,
  markKind,
  markTooltip,
  newInLogLabel,
  passesPattern,
  programKey,
  asEntries,
  type Reference,
} from './programModel';
import type { Activation, Mark, MarksAnswer, ProgramEntry, Report } from '../types/programs';

export interface Draft {
  call: string;
  band: string;
  mode: string;
  gridsquare: string;
  dxcc: string;
  cqz: string;
  state: string;
}

const EMPTY: MarksAnswer = { marks: [], programs: [] };
export const MARKS_PAUSE_MS = 250;

// `waiting` holds the request back while the call's station is being looked up: the values
// filled in from its history change the draft a moment later, and a request for the draft
// without them would be answered only to be asked again.
export function useReferenceMarks(enabled: boolean, remote: Reference[], own: Reference[], draft: Draft, waiting = false): MarksAnswer {
  const [answer, setAnswer] = useState<MarksAnswer>(EMPTY);
  // The reply as last put in place: an equal one keeps the same object, so the panel is not
  // drawn again for it.
  const shown = useRef('');
  const references = remote.filter((r) => r.side === 'remote');
  const owned = own.filter((r) => r.side === 'local');
  const key = JSON.stringify([
    references.map((r) => [r.program, r.code]),
    owned.map((r) => [r.program, r.code]),
    draft,
  ]);
  const latest = useRef({ references, owned, draft });
  latest.current = { references, owned, draft };
  const planned = useRef(0);

  useEffect(() => {
    const mine = ++planned.current;
    if (!enabled || waiting) return;
    // The page is not settled while the answer for the draft is still to be asked for.
    const release = holdSettled();
    const timer = setTimeout(() => {
      const { references: refs, owned: mine_own, draft: d } = latest.current;
      // The read holds the mark itself from here.
      readPastGate({ command: 'reference_marks', references: refs, own: mine_own, draft: d }).then(
        (value) => {
          if (mine !== planned.current) return;
          if (!value || !Array.isArray(value.marks)) return;
          const next = { ...value, programs: Array.isArray(value.programs) ? value.programs : [] };
          const text = JSON.stringify(next);
          if (text === shown.current) return;
          shown.current = text;
          setAnswer(next);
        },
        () => {},
      );
      release();
    }, MARKS_PAUSE_MS);
    return () => {
      clearTimeout(timer);
      release();
      // eslint-disable-next-line react-hooks/exhaustive-deps -- a counter, not a node: the cleanup bumps whatever it holds then
      planned.current++;
    };
  }, [enabled, key, waiting]);

  return answer;
}

// A program's score as the tiles may show it: the result that describes the log, or busy while
// it is being recalculated (a stale result is never shown as current).
export interface ProgramScore {
  result: Report | null;
  busy: boolean;
  failed: boolean;
}
// null: the programs have not been checked yet, so no result is known to be current.
export type ProgramScores = ReadonlyMap<string, ProgramScore> | null;

let evaluationRunning: Promise<unknown> | null = null;

// The scores of the switched-on programs kept current while the tiles are shown: after every
// change (a new version) the list says which results the log has outdated, and those are
// evaluated again quietly, one at a time, beside the frame's guard, as the Programs page does.
// A result that arrives after a newer change is not kept: the newer round lists and evaluates
// again.
export function useProgramScores(enabled: boolean, version: number): ProgramScores {
  const [scores, setScores] = useState<ProgramScores>(null);
  const round = useRef(0);
  const shown = useRef('');
  useEffect(() => {
    if (!enabled) return;
    const mine = ++round.current;
    const current = () => mine === round.current;
    const put = (next: Map<string, ProgramScore>) => {
      const text = JSON.stringify([...next]);
      if (text === shown.current) return;
      shown.current = text;
      setScores(next);
    };
    void (async () => {
      // One evaluation at a time across rounds, so a burst of saves does not pile them up.
      while (evaluationRunning) await evaluationRunning.catch(() => {});
      if (!current()) return;
      let list: ProgramEntry[];
      try {
        list = asEntries(await sendBeside({ command: 'programs' })).filter((e) => e.active);
      } catch {
        return;
      }
      if (!current()) return;
      const due = list.filter((e) => e.signed && (e.stale || !e.last_result));
      const next = new Map<string, ProgramScore>(
        list.map((e) => [programKey(e), { result: e.last_result ?? null, busy: due.includes(e), failed: false }]),
      );
      put(next);
      for (const entry of due) {
        if (!current()) return;
        const key = programKey(entry);
        const task = sendBeside({ command: 'evaluate_program', digest: entry.digest, station_callsign: entry.station_callsign });
        evaluationRunning = task;
        let outcome: ProgramScore;
        try {
          outcome = { result: await task, busy: false, failed: false };
        } catch {
          outcome = { result: null, busy: false, failed: true };
        } finally {
          if (evaluationRunning === task) evaluationRunning = null;
        }
        if (!current()) return;
        next.set(key, outcome);
        put(new Map(next));
      }
    })();
    return () => {
      // eslint-disable-next-line react-hooks/exhaustive-deps -- a counter, not a node: the cleanup bumps whatever it holds then
      round.current++;
    };
  }, [enabled, version]);
  return scores;
}

export function MarkBadge({ mark }: { mark: Mark }) {
  const kind = markKind(mark);
  return (
    <span className={`mark-badge${kind === 'repeat' ? '' : ` ${kind}`}`} title={markTooltip(mark)}>
      {markBadge(mark)}
    </span>
  );
}

function TileBar({ value, target, worked = value }: { value: number; target: number | null | undefined; worked?: number }) {
  if (!target) return null;
  const filled = Math.min(100, (value / target) * 100);
  const extra = worked > value ? Math.min(100, ((worked - value) / target) * 100) : 0;
  return (
    <span className="tile-bar" aria-hidden="true">
      <span className="tile-fill" style={{ width: `${filled}%` }} />
      {extra > 0 && <span className="tile-fill worked" style={{ width: `${extra}%` }} />}
    </span>
  );
}

function TileMarks({ marks }: { marks: Mark[] }) {
  return (
    <span className="tile-marks">
      {marks.map((m, i) => (
        <span key={`${m.code}-${i}`} className="tile-mark">
          {m.code} <MarkBadge mark={m} />
          {m.p2p && <span className="mark-badge p2p">P2P</span>}
        </span>
      ))}
    </span>
  );
}

export interface ContestFacts {
  serial: number | string;
  rate10: number;
  rate60: number;
}

export function MarksPanel({
  answer,
  activation,
  contest,
  scores,
  onProgram,
}: {
  answer: MarksAnswer;
  activation: boolean;
  contest: ContestFacts | null;
  // When given, the tiles show these scores, or that they are being recalculated.
  scores?: ProgramScores;
  onProgram?: (key: string) => void;
}) {
  // The operating screen memoises it: a new language would otherwise leave it in the old one.
  useLanguage();
  const marks = answer.marks ?? [];
  const programs = answer.programs ?? [];
  const newOnes = answer.new_ones ?? [];
  const heading = contest ? translate('Zawody') : activation ? 'To QSO' : translate('Programy');
  const named = new Set(programs.map((p) => displayName(p.rules).toUpperCase()));
  const strangers: string[] = [];
  for (const m of marks)
    if (!named.has(m.program.toUpperCase()) && !strangers.some((s) => s.toUpperCase() === m.program.toUpperCase()))
      strangers.push(m.program);
  const p2p = marks.filter((m) => m.p2p).length;

  return (
    <section className="marks-panel" aria-label={heading}>
      <h3>
        <span className="frame-number">3</span> {heading}
      </h3>
      {newOnes.length > 0 && (
        <p className="new-in-log" aria-label={translate('Nowe w dzienniku')}>
          {translate('Ta łączność')}{' '}
          {newOnes.map((n) => (
            <span key={n} className="mark-badge new">
              ★ {newInLogLabel(n)}
            </span>
          ))}
        </p>
      )}
      <div className="tiles">
        {contest && (
          <>
            <div className="tile">
              <span className="tile-head">{translate('Następny nr')}</span>
              <strong>{contest.serial}</strong>
            </div>
            <div className="tile">
              <span className="tile-head">{translate('Tempo 10 min')}</span>
              <strong>{contest.rate10}</strong> /h
            </div>
            <div className="tile">
              <span className="tile-head">{translate('Tempo 60 min')}</span>
              <strong>{contest.rate60}</strong> /h
            </div>
          </>
        )}
        {activation && (
          <>
            {(answer.activation ?? []).map((a, i) => {
              const number = a.count + 1;
              const done = a.target != null && number >= a.target;
              return (
                <div key={`${a.program}-${a.code}-${i}`} className={`tile activation${done ? ' done' : ''}`} data-done={done}>
                  <span className="tile-head">
                    {a.program} <strong>{a.target != null ? `${number}/${a.target}` : number}</strong>
                  </span>
                  <TileBar value={number} target={a.target} />
                  <span className="tile-foot">
                    {translate('aktywacja')} {a.code}
                  </span>
                </div>
              );
            })}
            {p2p > 0 && (
              <div className="tile p2p">
                <span className="tile-head">
                  P2P <strong>{p2p}</strong>
                </span>
                <span className="tile-foot">
                  {p2p === 1 ? translate('1 referencja park to park') : translate('{0} referencje park to park', { 0: p2p })}
                </span>
              </div>
            )}
          </>
        )}
        {!activation && (
          <>
            {programs.map((p) => (
              <ProgramTile
                key={programKey(p)}
                entry={p}
                marks={marks}
                programs={programs}
                score={scores === undefined ? undefined : (scores?.get(programKey(p)) ?? null)}
                onProgram={onProgram}
              />
            ))}
            {strangers.map((name) => (
              <div key={name} className="tile touched">
                <span className="tile-head">{name}</span>
                <span className="tile-foot">
                  <TileMarks marks={marks.filter((m) => m.program.toUpperCase() === name.toUpperCase())} />
                </span>
              </div>
            ))}
          </>
        )}
      </div>
    </section>
  );
}

function ProgramTile({
  entry,
  marks,
  programs,
  score: known,
  onProgram,
}: {
  entry: ProgramEntry;
  marks: Mark[];
  programs: ProgramEntry[];
  // undefined: the answer's own result; null: not known to be current yet, so recalculating.
  score?: ProgramScore | null;
  onProgram?: (key: string) => void;
}) {
  const rules = entry.rules;
  const name = displayName(rules);
  const mine = marks.filter((m) => m.program.toUpperCase() === name.toUpperCase() && passesPattern(m.code, name, programs));
  const busy = known === null || !!known?.busy;
  const failed = !!known?.failed;
  const result = busy || failed ? null : known ? known.result : entry.last_result;
  const target = result?.target ?? 0;
  const score = result?.evaluation?.score ?? 0;
  const hasTarget = !!target && rules.role !== 'activator';
  const scoreText = busy
    ? translate('Przeliczanie…')
    : !result
      ? '—'
      : hasTarget && result.evaluation?.achieved
        ? `${score} ✓`
        : target
          ? `${score}/${target}`
          : `${score}`;
  const credit = creditNumbers(rules, result);
  const confirmedOnly = !!rules.filter?.confirmed_only;
  const worked = confirmedOnly ? score + credit.other + credit.waiting : score;
  const style = mine.some((m) => markKind(m) === 'new') ? ' touched new' : mine.length ? ' touched' : '';
  const press = () => onProgram?.(programKey(entry));
  const keys = (event: KeyboardEvent) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      press();
    }
  };
  const extra: string[] = [];
  if (credit.other > 0) extra.push(translate('+{0} innym kanałem', { 0: credit.other }));
  if (credit.waiting > 0) extra.push(translate('+{0} czeka', { 0: credit.waiting }));
  return (
    <div
      className={`tile program-tile${style}${busy ? ' recalculating' : ''}`}
      title={failed ? `${rules.name} — ${translate('Nie udało się przeliczyć')}` : rules.name}
      aria-busy={busy}
      {...(onProgram ? { role: 'button', tabIndex: 0, onClick: press, onKeyDown: keys } : {})}
    >
      <span className="tile-head">
        {name} <strong className={busy ? 'tile-busy' : undefined}>{scoreText}</strong>
      </span>
      <TileBar value={score} target={target} worked={worked} />
      <span className="tile-foot">
        <TileMarks marks={mine} />
      </span>
      {confirmedOnly && credit.other + credit.waiting > 0 && (
        <span
          className="tile-foot credit"
          title={
            credit.channels.length
              ? translate('Program zalicza tylko potwierdzenia: {0}.', { 0: channelLabels(credit.channels) })
              : translate('Program liczy tylko łączności potwierdzone — kartą QSL, przez LoTW, eQSL, QRZ albo plikiem QSL.')
          }
        >
          {extra.join(' · ')}
        </span>
      )}
    </div>
  );
}

export function ActivationBar({ references, activation }: { references: Reference[]; activation: Activation[] }) {
  const own = useMemo(() => references.filter((r) => r.side === 'local'), [references]);
  if (own.length === 0) return null;
  return (
    <div className="activation-bar" role="group" aria-label={translate('Liczniki aktywacji')}>
      {own.map((r, i) => {
        const item = activation.find((a) => a.program === r.program && a.code === r.code);
        const count = item?.count ?? 0;
        const target = item?.target ?? null;
        const label = r.code.toUpperCase().startsWith(r.program.toUpperCase()) ? r.code : `${r.program} ${r.code}`;
        const done = target != null && count >= target;
        return (
          <div key={`${r.program}-${r.code}-${i}`} className={`activation-cell${done ? ' done' : ''}`} data-done={done}>
            <span className="activation-label">{label}</span>
            {target != null ? (
              <span className="tile-bar" aria-hidden="true">
                <span className="tile-fill" style={{ width: `${Math.min(100, (count / target) * 100)}%` }} />
              </span>
            ) : (
              <span className="activation-gap" />
            )}
            <span className="activation-count" title={translate('Łączności z tej referencji dziś (UTC)')}>
              {target != null ? `${count}/${target}` : count}
            </span>{' '}
            {translate('QSO dziś')}
          </div>
        );
      })}
    </div>
  );
}
