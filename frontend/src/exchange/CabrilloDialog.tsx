import { StubPanel } from '../stub';

// Shown inside the frame's modal dialog; takes nothing.
export function CabrilloDialog() {
  return <StubPanel name="CabrilloDialog" />;
}
