import { createContext, useContext } from 'react';
import type { Run } from '../api';

// The frame's exclusive gate for the parts of a screen it does not hand the gate to by a prop:
// the table's bulk changes and emptying the trash, the import, the filling from callsigns, the
// service accounts. The frame provides it around the workspace.
export const GateContext = createContext<Run | null>(null);

const NO_GATE: Run = (request) => Promise.reject(new Error(`${request.command}: no gate around this screen`));

export function useGate(): Run {
  return useContext(GateContext) ?? NO_GATE;
}
