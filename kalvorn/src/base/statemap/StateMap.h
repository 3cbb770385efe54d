// The one runtime of the system's state machines (the service connection, the
// SDP offer/answer manager, the HTTP call session). Each machine has a context
// derived from FSMContext and one static object per state, derived from State;
// each event is a virtual operation of the machine's state class, and each
// transition runs the current state's Exit, its action with no state current,
// then the target's Entry; a loopback runs its action with no state current and
// neither Exit nor Entry. An event that arrives while an action runs has no state
// to go to: the machine's context chooses whether that refusal is logged (the
// event is dropped) or fatal. Entry actions run with the target current and may
// fire events of their own.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <type_traits>
#include <vector>

namespace vantorkit::statemap {

class State {
public:
    static constexpr std::size_t kMaxNameLength = 100;

    // Keeps a copy of at most 100 characters of the name.
    State(const char* sName, int nId);
    virtual ~State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    const char* GetName() const { return m_sName; }
    int GetId() const { return m_nId; }

private:
    char m_sName[kMaxNameLength + 1];
    int m_nId;
};

class FSMContext {
public:
    // What becomes of an event fired while an action runs.
    enum class etEventDuringAction {
        eREFUSED_AND_LOGGED,
        eFATAL,
    };

    // The start state is current; its entry action has not run.
    explicit FSMContext(const State& startState,
                        etEventDuringAction eEventDuringAction = etEventDuringAction::eREFUSED_AND_LOGGED);
    virtual ~FSMContext() = default;
    FSMContext(const FSMContext&) = delete;
    FSMContext& operator=(const FSMContext&) = delete;

    // Null while a transition's action runs.
    const State* GetState() const { return m_pState; }
    const State* GetPreviousState() const { return m_pPreviousState; }
    bool IsInTransition() const { return m_pState == nullptr; }

    // The state left becomes the previous state; the debug stream hears
    // "ENTER STATE     : <name>" when the debug flag is on.
    void SetState(const State& state);
    // No state is current; the state left becomes the previous state.
    void ClearState();
    // The current state goes onto the stack and the given state becomes current.
    void PushState(const State& state);
    // The state on top of the stack becomes current again; an empty stack is fatal.
    void PopState();
    bool IsStateStackEmpty() const { return m_StateStack.empty(); }

    // The name of the event being handled, left in place after it.
    const std::string& GetTransition() const { return m_sTransition; }
    void SetTransition(const char* sEvent) { m_sTransition = sEvent != nullptr ? sEvent : ""; }

    bool GetDebugFlag() const { return m_bDebugFlag; }
    void SetDebugFlag(bool bFlag) { m_bDebugFlag = bFlag; }
    std::ostream& GetDebugStream() const { return *m_pDebugStream; }
    void SetDebugStream(std::ostream& stream) { m_pDebugStream = &stream; }

    // Names the transition after the event and hands the current state, as the
    // machine's state class, to the handler. While an action runs the event is
    // refused: logged with false, or fatal, as the context was made.
    template <typename TState, typename THandler>
    bool Fire(const char* sEvent, THandler&& handler)
    {
        if (m_pState == nullptr) {
            RefuseEvent(sEvent);
            return false;
        }
        SetTransition(sEvent);
        handler(static_cast<const TState&>(*m_pState));
        return true;
    }

    // The current state's Exit, the action with no state current, then the
    // target current and its Entry. A target equal to the current state runs
    // Exit and Entry again. TState, the machine's state class, is named by the
    // caller: Transition<CMachineState>(context, target).
    template <typename TState, typename TContext, typename TAction>
    static void Transition(TContext& context, const std::type_identity_t<TState>& target, TAction&& action)
    {
        static_cast<const TState&>(*context.GetState()).Exit(context);
        context.ClearState();
        action();
        context.SetState(target);
        target.Entry(context);
    }

    template <typename TState, typename TContext>
    static void Transition(TContext& context, const std::type_identity_t<TState>& target)
    {
        Transition<TState>(context, target, [] {});
    }

    // The state stays: the action runs with no state current, without Exit or Entry.
    template <typename TContext, typename TAction>
    static void Loopback(TContext& context, TAction&& action)
    {
        const State& state = *context.GetState();
        context.ClearState();
        action();
        context.SetState(state);
    }

private:
    void RefuseEvent(const char* sEvent) const;

    const State* m_pState;
    const State* m_pPreviousState = nullptr;
    std::vector<const State*> m_StateStack;
    std::string m_sTransition;
    bool m_bDebugFlag = false;
    std::ostream* m_pDebugStream;
    const etEventDuringAction m_eEventDuringAction;
};

}  // namespace vantorkit::statemap
