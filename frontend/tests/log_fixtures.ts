// Contacts for the log table's browser tests: distinct calls and times, bands in turn.
const BANDS = ['20m', '40m', '80m', '15m', '10m'];

export function qso(i: number, extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    station_callsign: 'SP1ABC',
    call: `DL${i}XY`,
    operator: 'SP1ABC',
    start_utc: `${new Date(Date.UTC(2026, 2, 1) + i * 60_000).toISOString().slice(0, 19)}Z`,
    band: BANDS[i % BANDS.length],
    mode: 'CW',
    submode: '',
    frequency_hz: null,
    rst_sent: '599',
    rst_rcvd: '579',
    gridsquare: '',
    my_gridsquare: '',
    references: [],
    comment: '',
    fields: {},
    ...extra,
  };
}

