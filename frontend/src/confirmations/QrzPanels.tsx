// The QRZ tab of the confirmation dialog: the chosen contacts checked or sent one by one, and the
// whole log compared with the QRZ logbook.
import { useRef, useState, type ReactNode } from 'react';
import { errorText } from '../bridge';
import { formatNumber, plural, translate } from '../language';
import { currentContact } from '../kit/facts';
import { PanelLines } from './accounts';
import { isFilterScope, rowText } from './confirmationModel';
import { counted, FoldedList } from './lists';
import { afterImport, afterSend, afterTrash, CLOSE_KINDS, countsLag, differenceSummary, QRZ_LOGBOOK_HOST, QRZ_WEB_NAME, readComparison, readResultRows, signedMinutes, spareCount, spareGroups } from './qrz';
import { dateOf, timeOf, useLive, whenText } from './replies';
import type { MethodPanelProps } from './methodPanel';
import type { AnyExclusiveRequest, Run } from '../api';
import type { QrzComparison, QrzPair, QrzResultRow } from '../types/confirmations';

const STATUS_LABELS: Record<string, string> = {
  confirmed: 'Potwierdzone przez QRZ',
  waiting: 'W QRZ · oczekuje na potwierdzenie',
  missing: 'Brak wpisu w QRZ',
  error: 'Nie udało się sprawdzić',
};

export function QrzMethodPanel(props: MethodPanelProps) {
  return (
    <>
      <QrzSelectedSection {...props} />
      <QrzComparisonPanel run={props.run} locked={props.busy} />
    </>
  );
}

// The chosen contacts: checked or sent through the dialog's guarded actions, so the dialog's
// error line and busy state apply.
function QrzSelectedSection({ rows, scope, busy, guard, onSettings, qrzLogbooks, run }: MethodPanelProps) {
  const [results, setResults] = useState<QrzResultRow[]>([]);
  const live = useLive();
  const filterScope = isFilterScope(scope);

  const missing: string[] = [];
  for (const row of rows) {
    const station = String(currentContact(row)?.station_callsign ?? '');
    if (!qrzLogbooks.includes(station) && !missing.includes(station)) missing.push(station);
  }

  const confirm = (upload: boolean) => {
    setResults([]);
    void guard(async () => {
      const reply = await run({ command: 'qrz_confirm', ids: rows.map((row) => row.id), upload });
      if (live.current) setResults(readResultRows(reply));
    });
  };

  const blocked = busy || missing.length > 0;
  return (
    <>
      {(rows.length > 0 || filterScope) && (
        <section className="service-card qrz-selected">
          <h3>{translate('Zaznaczone łączności')}</h3>
          {filterScope ? (
            <p className="hint">
              {translate('Zaznaczone łączności {0} sprawdza ze strony, najwyżej 250 naraz — cały dziennik porównasz niżej.', {
                0: QRZ_WEB_NAME,
              })}
            </p>
          ) : (
            <>
              <div className="service-actions">
                <button type="button" className="primary" disabled={blocked} onClick={() => confirm(true)}>
                  {translate('Wyślij wybrane QSO do QRZ')}
                </button>
                <button type="button" disabled={blocked} onClick={() => confirm(false)}>
                  {translate('Sprawdź potwierdzenia')}
                </button>
              </div>
              <p className="hint">
                {translate('Wysyłasz tylko wybrane łączności. QRZ potwierdzi je po dopasowaniu wpisu korespondenta.')}
              </p>
              {results.length > 0 && (
                <ul className="service-results" aria-label={translate('Wyniki QRZ')}>
                  {results.map((result) => {
                    const row = rows.find((r) => r.id === result.id);
                    return (
                      <li key={result.id}>
                        <b>{row ? rowText(row) : result.call}</b>{' '}
                        <span>{result.error ?? translate(STATUS_LABELS[result.status] ?? result.status)}</span>
                      </li>
                    );
                  })}
                </ul>
              )}
            </>
          )}
        </section>
      )}
      <p className="qrz-account">
        {missing.length > 0 ? (
          <>
            {translate('Brak klucza QRZ Logbook dla')}{' '}
            {missing.map((name, i) => (
              <span key={i}>
                {i > 0 && ', '}
                <b>{name}</b>
              </span>
            ))}
            .
          </>
        ) : qrzLogbooks.length > 0 ? (
          translate('Dziennik QRZ: {0}', { 0: qrzLogbooks.join(', ') })
        ) : (
          translate('Brak połączonego dziennika QRZ.')
        )}{' '}
        <button type="button" className="quiet" disabled={busy} onClick={onSettings}>
          {missing.length > 0 || qrzLogbooks.length === 0 ? translate('Dodaj klucz w Ustawieniach') : translate('Ustawienia')}
        </button>
      </p>
    </>
  );
}

type Busy = 'compare' | 'send' | 'import' | 'trash' | null;

// The whole log against the QRZ logbook. Nothing is sent when it is shown; after an action the
// report is adjusted to what was done instead of comparing again.
export function QrzComparisonPanel({ run, locked = false }: { run: Run; locked?: boolean }) {
  const [busy, setBusy] = useState<Busy>(null);
  const [report, setReport] = useState<QrzComparison | null>(null);
  const [error, setError] = useState('');
  const [sent, setSent] = useState<QrzResultRow[] | null>(null);
  const [added, setAdded] = useState<number | null>(null);
  const [trashed, setTrashed] = useState<number | null>(null);
  const live = useLive();
  const running = useRef(false);

  const action = async (kind: Exclude<Busy, null>, request: AnyExclusiveRequest, done: (reply: unknown) => void) => {
    if (running.current) return;
    running.current = true;
    setBusy(kind);
    setError('');
    try {
      const reply = await run(request);
      if (live.current) done(reply);
    } catch (failure) {
      if (live.current) setError(errorText(failure));
    } finally {
      running.current = false;
      if (live.current) setBusy(null);
    }
  };

  const compare = () => {
    if (running.current) return;
    setReport(null);
    setSent(null);
    setAdded(null);
    setTrashed(null);
    void action('compare', { command: 'qrz_compare' }, (reply) => setReport(readComparison(reply)));
  };
  const send = (shown: QrzComparison) =>
    void action('send', { command: 'qrz_send_missing', ids: shown.not_in_qrz }, (reply) => {
      const rows = readResultRows(reply);
      setSent(rows);
      setReport((r) => (r ? afterSend(r, rows) : r));
    });
  const addedCount = (reply: unknown) => {
    const n = (reply as { added?: unknown } | null)?.added;
    return typeof n === 'number' ? n : 0;
  };
  const importMissing = () =>
    void action('import', { command: 'qrz_import_missing', activity: null }, (reply) => {
      setAdded(addedCount(reply));
      setReport((r) => (r ? afterImport(r) : r));
    });
  const importClose = (kind: string) =>
    void action('import', { command: 'qrz_import_missing', activity: null, close_kinds: [kind] }, (reply) => {
      setAdded(addedCount(reply));
      setReport((r) => (r ? afterImport(r, kind) : r));
    });
  const trash = (shown: QrzComparison) =>
    void action('trash', { command: 'qrz_trash_spares', groups: spareGroups(shown).map((g) => g.ids) }, (reply) => {
      const n = (reply as { trashed?: unknown } | null)?.trashed;
      setTrashed(typeof n === 'number' ? n : 0);
      setReport((r) => (r ? afterTrash(r) : r));
    });

  const disabled = busy !== null || locked;
  return (
    <section className="service-card qrz-comparison">
      <h3>{translate('Cały dziennik')}</h3>
      <p className="hint">
        {translate(
          'Pobiera Twój dziennik z QRZ i porównuje go z vantrelem: zapisuje potwierdzenia z QRZ i pokazuje, czego brakuje po każdej stronie. Poza potwierdzeniami nic nie zmienia się bez Twojego kliknięcia.',
        )}
      </p>
      <div className="service-actions">
        <button type="button" className="primary" disabled={disabled} onClick={compare}>
          {translate('Porównaj z QRZ')}
        </button>
        {busy === 'compare' && (
          <span className="hint" role="status">
            {translate('Pobieranie dziennika z QRZ… Kilka tysięcy łączności to około minuty.')}
          </span>
        )}
      </div>
      <PanelLines error={error} />
      {report && (
        <ComparisonReport
          report={report}
          busy={busy}
          disabled={disabled}
          sent={sent}
          added={added}
          trashed={trashed}
          onSend={() => send(report)}
          onImport={importMissing}
          onImportClose={importClose}
          onTrash={() => trash(report)}
        />
      )}
    </section>
  );
}

function ComparisonReport({
  report,
  busy,
  disabled,
  sent,
  added,
  trashed,
  onSend,
  onImport,
  onImportClose,
  onTrash,
}: {
  report: QrzComparison;
  busy: Busy;
  disabled: boolean;
  sent: QrzResultRow[] | null;
  added: number | null;
  trashed: number | null;
  onSend: () => void;
  onImport: () => void;
  onImportClose: (kind: string) => void;
  onTrash: () => void;
}) {
  const n = formatNumber;
  const hints: string[] = [];
  if (report.near_only > 0)
    hints.push(
      translate(
        'Prawie zgodne (inna minuta, inny zapis emisji albo znaku): {0} — są w QRZ, ale potwierdzenia z QRZ dla nich na razie nie zapisuję. Czym się różnią, pokazuje lista niżej.',
        { 0: n(report.near_only) },
      ),
    );
  if (report.ambiguous > 0)
    hints.push(translate('Z duplikatami po którejś stronie: {0} — pominięte, lista niżej.', { 0: n(report.ambiguous) }));
  if (report.close_count > 0)
    hints.push(translate('W QRZ bez pary tutaj, blisko Twoich łączności: {0} — lista niżej.', { 0: n(report.close_count) }));
  if (report.unreadable > 0) hints.push(translate('Nieczytelne wpisy w QRZ: {0}.', { 0: n(report.unreadable) }));
  if (report.other_station > 0)
    hints.push(translate('Łączności z innego znaku, bez klucza QRZ: {0}.', { 0: n(report.other_station) }));
  const failed = sent?.filter((row) => row.status === 'error') ?? [];
  const spares = spareCount(report);

  return (
    <div className="qrz-report">
      <p role="status">
        {translate('W QRZ ({0}): {1}.', { 0: report.books.join(', '), 1: plural(report.remote, 'łączność', 'łączności', 'łączności') })}{' '}
        {translate('Znalezione tutaj')}: <b>{n(report.matched)}</b> · {translate('Potwierdzone')}: <b>{n(report.confirmed)}</b>
        {report.newly_confirmed > 0 && <> ({translate('nowych: {0}', { 0: n(report.newly_confirmed) })})</>}
      </p>
      {countsLag(report) && (
        <p className="warning">
          {translate(
            'QRZ podaje {0} łączności, a oddał {1}. Liczby w QRZ bywają opóźnione; przy dużej różnicy porównaj jeszcze raz za jakiś czas, zanim cokolwiek wyślesz.',
            { 0: n(report.expected), 1: n(report.remote + report.unreadable) },
          )}
        </p>
      )}
      {hints.length > 0 && <p className="hint">{hints.join(' ')}</p>}
      <p className="qrz-gap">
        {translate('Brak w QRZ')}: <b>{n(report.not_in_qrz.length)}</b>{' '}
        {report.not_in_qrz.length > 0 && (
          <button type="button" disabled={disabled} onClick={onSend}>
            {translate('Wyślij do QRZ ({0})', { 0: n(report.not_in_qrz.length) })}
          </button>
        )}
        {busy === 'send' && (
          <span className="hint" role="status">
            {' '}
            {translate('Wysyłanie do QRZ… QRZ przyjmuje łączności po jednej, to chwilę potrwa.')}
          </span>
        )}
      </p>
      {sent && (
        <p className="qrz-sent">
          {translate('Wysłano do QRZ: {0}.', { 0: n(sent.length - failed.length) })}
          {failed.length > 0 && (
            <>
              {' '}
              {translate('Nie udało się: {0}', { 0: n(failed.length) })} —{' '}
              {failed
                .slice(0, 5)
                .map((row) => `${row.call}: ${row.error ?? ''}`)
                .join('; ')}
            </>
          )}
        </p>
      )}
      <p className="qrz-gap">
        {translate('Brak w Vantrelu')}: <b>{n(report.not_in_log_count)}</b>{' '}
        {report.not_in_log_count > 0 && (
          <button type="button" disabled={disabled} onClick={onImport}>
            {translate('Dodaj do dziennika ({0})', { 0: n(report.not_in_log_count) })}
          </button>
        )}
      </p>
      {added !== null && (
        <p role="status">{translate('Dodano do dziennika: {0}.', { 0: plural(added, 'łączność', 'łączności', 'łączności') })}</p>
      )}
      {report.not_in_log.length > 0 && (
        <FoldedList
          title={translate('Łączności tylko w QRZ ({0})', { 0: n(report.not_in_log_count) })}
          lines={report.not_in_log.map(
            (r) => `${r.call} · ${whenText(r.start_utc, r.band, r.mode)}`,
          )}
          hidden={report.not_in_log_count - report.not_in_log.length}
        />
      )}
      {report.near.length > 0 && <PairList title={translate('Prawie zgodne')} pairs={report.near} total={report.near_only} />}
      {report.close.length > 0 && (
        <>
          <PairList
            title={translate('W QRZ bez pary tutaj, blisko Twojej łączności')}
            pairs={report.close}
            total={report.close_count}
            intro={translate(
              'Te wpisy QRZ nie mają pary w Vantrelu, ale są blisko łączności, która swoją parę w QRZ już ma. Każdy to albo drugi wpis tej samej łączności w QRZ (wtedy usuń go na {0}), albo osobna łączność, której tu brakuje — np. ten sam aktywator z innego parku. Wiersz pokazuje Twoją łączność i obok wpis QRZ.',
              { 0: QRZ_LOGBOOK_HOST },
            )}
          />
          <div className="service-actions">
            {CLOSE_KINDS.map(({ kind, label }) => {
              const rows = report.close.filter((pair) => pair.kind === kind).length;
              if (rows === 0) return null;
              return (
                <button key={kind} type="button" disabled={disabled} onClick={() => onImportClose(kind)}>
                  {translate('Dodaj jako osobne łączności: {0} ({1})', { 0: translate(label), 1: n(rows) })}
                </button>
              );
            })}
          </div>
        </>
      )}
      {report.unreadable_list.length > 0 && (
        <FoldedList
          title={translate('Nieczytelne wpisy w QRZ ({0})', { 0: n(report.unreadable) })}
          hint={translate(
            'Tych wpisów QRZ program nie umiał przeczytać, więc nie wie, że te łączności są w QRZ — a QRZ odrzuci ich ponowną wysyłkę jako duplikat. Powód przy każdym mówi, czego brakuje albo co jest zapisane inaczej.',
          )}
          lines={report.unreadable_list.map((entry) => `${entry.call || '?'} — ${entry.reason}`)}
        />
      )}
      {report.ambiguous_list.length > 0 && (
        <details className="service-list qrz-duplicates">
          <summary>{translate('Duplikaty ({0})', { 0: n(report.ambiguous_list.length) })}</summary>
          <p className="hint">
            {translate(
              'Ta sama łączność zapisana więcej niż raz — w Vantrelu albo w QRZ. Potwierdzenia z QRZ dla niej nie zapisuję, dopóki po każdej stronie nie zostanie jeden wpis. Zbędny wpis w Vantrelu przeniesiesz do kosza (wyszukaj znak w Dzienniku), w QRZ usuniesz go na {0}.',
              { 0: QRZ_LOGBOOK_HOST },
            )}
          </p>
          {spares > 0 && (
            <div className="service-actions">
              <button type="button" disabled={disabled} onClick={onTrash}>
                {translate('Przenieś nowsze kopie do kosza ({0})', { 0: n(spares) })}
              </button>
              <span className="hint">
                {translate('Tam, gdzie QRZ ma jeden wpis, a tutaj jest kilka: zostaje najstarszy, nowsze idą do kosza, skąd można je przywrócić.')}
              </span>
            </div>
          )}
          <ul>
            {report.ambiguous_list.map((g, i) => (
              <li key={i} className="mono">
                {g.call} · {String(g.band).toLowerCase()} · {dateOf(g.start_utc)} {timeOf(g.start_utc)} {g.mode} — {translate('tutaj')}:{' '}
                {g.here > 1 ? <b>{g.here}</b> : g.here}, {translate('w QRZ')}: {g.there > 1 ? <b>{g.there}</b> : g.there}
              </li>
            ))}
          </ul>
        </details>
      )}
      {trashed !== null && (
        <p role="status">
          {translate('Przeniesiono do kosza: {0}. Porównaj z QRZ jeszcze raz, żeby zobaczyć wynik.', {
            0: plural(trashed, 'łączność', 'łączności', 'łączności'),
          })}
        </p>
      )}
      {report.same_day.length > 0 && (
        <PairList
          title={translate('W QRZ tego dnia, o innej godzinie')}
          pairs={report.same_day}
          total={report.same_day_count}
          intro={translate(
            'QRZ ma tę stację tego dnia na tym samym paśmie i emisji, tylko o innej godzinie, i drugiej takiej łączności nie przyjmie — odrzuca ją jako duplikat. Dlatego ich nie wysyłam ani nie dodaję. Jeśli to ta sama łączność, popraw godzinę po tej stronie, po której jest błędna.',
          )}
        />
      )}
      {report.missing_closest.length > 0 && (
        <PairList
          title={translate('Brak w QRZ — najbliższy wpis tej stacji w QRZ')}
          pairs={report.missing_closest}
          total={report.missing_closest.length}
          intro={translate(
            'Te łączności nie mają w QRZ pary, ale QRZ ma wpis tej samej stacji — tego dnia, a gdy brakujących jest niewiele, z dowolnego dnia. Jeśli QRZ odrzuci je jako duplikat, różnica jest tutaj.',
          )}
        />
      )}
    </div>
  );
}

// One list of pairs, this log's contact beside the QRZ record, with how they differ.
export function PairList({ title, pairs, total, intro }: { title: string; pairs: QrzPair[]; total: number; intro?: string }) {
  const strong = (on: boolean, text: ReactNode) => (on ? <b>{text}</b> : text);
  return (
    <FoldedList
      className="qrz-pairs"
      title={counted(title, total)}
      hint={[intro, differenceSummary(pairs)]}
      lines={pairs.map((pair) => {
        const d = (word: string) => pair.differs?.includes(word) ?? false;
        return (
          <>
            {strong(d('call'), pair.call)} · {strong(d('band'), String(pair.band).toLowerCase())} · {dateOf(pair.here_utc)}{' '}
            {strong(d('time'), timeOf(pair.here_utc))} {strong(d('mode'), pair.here_mode)} → QRZ: {strong(d('call'), pair.there_call)}
            {d('band') && <> · {strong(true, String(pair.there_band).toLowerCase())}</>} {strong(d('time'), timeOf(pair.there_utc))}{' '}
            {strong(d('mode'), pair.there_mode)}
            {d('time') && <> ({signedMinutes(pair.minutes)} min)</>}
          </>
        );
      })}
      hidden={total - pairs.length}
    />
  );
}
